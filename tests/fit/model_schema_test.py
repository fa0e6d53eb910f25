"""Model files that vintrel-fit writes are valid by docs/model-format.schema.json, the schema
refuses files that are not, and docs/model-format.md names every field of the schema.

Usage: model_schema_test.py VINTREL_FIT SOURCE_DIR"""

import copy
import json
import pathlib
import subprocess
import sys
import tempfile

import jsonschema

fit, source = sys.argv[1], pathlib.Path(sys.argv[2])
schema = json.loads((source / "docs" / "model-format.schema.json").read_text())
doc = (source / "docs" / "model-format.md").read_text()
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

with tempfile.TemporaryDirectory() as scratch:
    scratch = pathlib.Path(scratch)
    rows = "\n".join(f"{i * 0.1},{(i % 7) - 3},{(i * 0.1) ** 2 - (i % 7)}" for i in range(60))
    (scratch / "data.csv").write_text("2x,x-1,y\n" + rows + "\n")
    (scratch / "test.csv").write_text("2x,x-1,y\n" + rows + "\n")
    runs = {
        "default, two islands": ["--islands", "2"],
        "every operator": ["--ops", "add,sub,mul,div,neg,square,sqrt,exp,log,sin,cos,tanh,abs,"
                           "pow,sqrtabs,logabs,powabs,aq"],
        "test file, one island": ["--test", str(scratch / "test.csv"), "--islands", "1"],
        "restarts of a share": ["--islands", "1", "--restart-after", "300", "--restart-share",
                                "0.5", "--restart-front"],
        "the sum": ["--islands", "1", "--sum-weight", "10", "--sum-part", "small",
                    "--sum-replace"],
        "a short start": ["--islands", "1", "--short-start", "0.25"],
    }
    models = {}
    for name, args in runs.items():
        path = scratch / "model.json"
        subprocess.run([fit, str(scratch / "data.csv"), "--seed", "5", "--steps", "2000",
                        "--population", "60", "-q", "-o", str(path), *args],
                       check=True, stdout=subprocess.DEVNULL)
        models[name] = json.loads(path.read_text())

for name, model in models.items():
    errors = [e.message for e in validator.iter_errors(model)]
    assert not errors, f"{name}: {errors}"

# The schema is strict: each of these breaks a real model and must be refused.
def broken(change):
    model = copy.deepcopy(models["default, two islands"])
    change(model)
    return model

faults = {
    "version 1": lambda m: m.update(version=1),
    "a key more": lambda m: m.update(extra=1),
    "no variables": lambda m: m.pop("variables"),
    "a variable that is no identifier": lambda m: m.update(variables=["2x", "x_1"]),
    "255 constants": lambda m: m.update(constants=m["constants"][:255]),
    "an unknown operator": lambda m: m["operators"].append("cube"),
    "a formula without infix": lambda m: m["best"].pop("infix"),
    "a negative row count": lambda m: m["best"]["train"].update(rows=-1),
    "a seed too large": lambda m: m.update(seed=70000),
    "a separator of two characters": lambda m: m["options"].update(separator=";;"),
    "an unknown replacement rule": lambda m: m["options"].update(replacement="sideways"),
    "some of the search's options only": lambda m: m["options"].pop("screen"),
    "a sum part without its weight": lambda m: m["options"].update(sum_part="mate"),
    "an unknown sum part": lambda m: m["options"].update(sum_weight=5, sum_part="half",
                                                        sum_replace=False),
}
for name, change in faults.items():
    assert not validator.is_valid(broken(change)), f"the schema accepts {name}"

# Every field the schema knows is described in the document.
def fields(node):
    for key, value in node.get("properties", {}).items():
        yield key
        yield from fields(value)
    for value in node.get("$defs", {}).values():
        yield from fields(value)

missing = sorted({key for key in fields(schema) if f"`{key}`" not in doc})
assert not missing, f"docs/model-format.md does not describe {missing}"
print(f"{len(models)} model files valid, {len(faults)} broken ones refused")

"""vintrel-fit's HTML report as a person sees it: headless Chromium opens the page, and
the test checks every plot is there and inside the page at a laptop's width, with the
number of points the run gives, the history over each island's evaluations (over steps
for a model file without the counts), the formula, hover text on the front, no console
errors and no request beyond the file itself; then that the screenshot shows the markers.
The page is checked as HTML5 (html5lib, strict) and as XML (lxml).

Usage: report_browser_test.py VINTREL_FIT [--screenshot PNG]
       report_browser_test.py REPORT.html --shoot PNG [--height PIXELS]   (for docs/)
Chromium is driven through the DevTools protocol on a pipe (file descriptors 3 and 4),
so nothing but the standard library is needed to talk to it.
"""

import argparse
import base64
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import html5lib
import numpy as np
from lxml import etree
from PIL import Image

CHROMIUM = "/usr/bin/chromium"
WIDTH = 1366  # a laptop's screen, in CSS pixels
SAMPLE = 2000  # rows drawn per set, as the report draws them


class DevTools:
    """Chromium with its DevTools protocol on a pipe: JSON messages ending in NUL."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire():  # in the child: the pipe's ends at descriptors 3 and 4
            reading, writing = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        flags = [
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--hide-scrollbars",
            f"--user-data-dir={profile}",
            "--remote-debugging-pipe",
        ]
        if os.geteuid() == 0:  # Chromium's sandbox refuses to run as root
            flags.append("--no-sandbox")
        self.process = subprocess.Popen(
            [CHROMIUM, *flags, "about:blank"],
            preexec_fn=wire,
            pass_fds=(3, 4),
            stdout=subprocess.DEVNULL,
            stderr=open(pathlib.Path(profile).parent / "chromium.log", "w"),
        )
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium closed its DevTools pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session is not None and not method.startswith("Target."):
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.read()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def wait_for(self, event):
        for seen in self.events:
            if seen.get("method") == event:
                return seen
        while True:
            reply = self.read()
            self.events.append(reply)
            if reply.get("method") == event:
                return reply

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


# What the page shows, measured in the page: each plot's box, its points that lie inside
# the plot's frame, where the history's points lie across, the hover titles of the front,
# the formula's text, the page's width.
MEASURE = r"""
(() => {
  const inside = (r, f) => r.width > 0 && r.left >= f.left - 1 && r.right <= f.right + 1 &&
                           r.top >= f.top - 1 && r.bottom <= f.bottom + 1;
  const plots = {};
  for (const svg of document.querySelectorAll("svg.plot")) {
    const frame = svg.querySelector("rect.frame").getBoundingClientRect();
    const box = svg.getBoundingClientRect();
    const series = {}, xs = {};
    for (const g of svg.querySelectorAll("g.points")) {
      const uses = [...g.querySelectorAll("use")];
      series[g.dataset.series] = {
        drawn: uses.length,
        inside: uses.filter(u => inside(u.getBoundingClientRect(), frame)).length,
      };
      if (svg.id === "history") {  // where each point lies across
        xs[g.dataset.series] = uses.map(u => {
          const r = u.getBoundingClientRect();
          return r.left + r.width / 2;
        });
      }
    }
    const labels = [...svg.querySelectorAll("text.label")].map(t => t.textContent);
    plots[svg.id] = {
      box: [box.left + scrollX, box.top + scrollY, box.width, box.height],
      frame: [frame.left + scrollX, frame.top + scrollY, frame.width, frame.height],
      series, labels, xs,
      chosen: svg.querySelectorAll("g.chosen").length,
      titles: [...svg.querySelectorAll("g.points use title")].map(t => t.textContent),
    };
  }
  return {
    plots,
    formula: document.querySelector("#chosen .formula").textContent,
    plain: document.querySelector("#chosen .plain").textContent,
    pageWidth: document.documentElement.scrollWidth,
    pageHeight: document.documentElement.scrollHeight,
  };
})()
"""


def open_report(browser, path):
    """The page's measurements, its console and network faults, and a full screenshot."""
    target = browser.call("Target.createTarget", url="about:blank")["targetId"]
    browser.session = browser.call("Target.attachToTarget", targetId=target, flatten=True)[
        "sessionId"
    ]
    for domain in ("Page", "Runtime", "Log", "Network"):
        browser.call(f"{domain}.enable")
    browser.call(
        "Emulation.setDeviceMetricsOverride",
        width=WIDTH, height=900, deviceScaleFactor=1, mobile=False,
    )
    browser.events.clear()
    browser.call("Page.navigate", url=pathlib.Path(path).resolve().as_uri())
    browser.wait_for("Page.loadEventFired")
    seen = browser.call("Runtime.evaluate", expression=MEASURE, returnByValue=True)
    if "exceptionDetails" in seen:
        raise AssertionError(f"measuring the page failed: {seen['exceptionDetails']}")
    page = seen["result"]["value"]
    browser.call(
        "Emulation.setDeviceMetricsOverride",
        width=WIDTH, height=int(page["pageHeight"]), deviceScaleFactor=1, mobile=False,
    )
    shot = browser.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
    faults = []
    for event in browser.events:
        method, params = event.get("method"), event.get("params", {})
        console = method == "Runtime.consoleAPICalled"
        if console and params["type"] in ("error", "warning", "assert"):
            faults.append(f"console {params['type']}: {params['args']}")
        elif method == "Runtime.exceptionThrown":
            faults.append(f"exception: {params['exceptionDetails']}")
        elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
            faults.append(f"log: {params['entry']['text']}")
        elif method == "Network.requestWillBeSent":
            url = params["request"]["url"]
            if not url.startswith("file:") and not url.startswith("data:"):
                faults.append(f"request: {url}")
    browser.call("Target.closeTarget", targetId=target)
    browser.session = None
    return page, faults, base64.b64decode(shot["data"])


def marker_pixels(image, box, colour):
    """Pixels of `colour` (an RGB hex string) within `box` (left, top, width, height)."""
    left, top, width, height = (int(round(v)) for v in box)
    region = np.asarray(image.convert("RGB").crop((left, top, left + width, top + height)))
    rgb = np.array([int(colour[i : i + 2], 16) for i in (1, 3, 5)])
    return int((np.abs(region.astype(int) - rgb).max(axis=2) < 40).sum())


def history_faults(shown, history):
    """What is wrong with the history plot `shown` (as measured) of `history` (the model
    file's): its x axis is each island's evaluations on a log scale, or its steps when
    the model keeps no counts; each point lies across where its count puts it."""
    if shown is None:
        return []  # the missing plot is told with the others
    counted = all(len(h.get("evaluations", [])) == len(h["steps"]) for h in history)
    along = "evaluations" if counted else "steps"
    faults = []
    if not shown["labels"] or shown["labels"][0] != f"{along} of each island (log scale)":
        faults.append(f"the history's x axis is labelled {shown['labels'][:1]}, not by {along}")
    names = [f"island {n}" for n in range(len(history))] if len(history) > 1 else ["best so far"]
    # Step 0 lies on the lowest line, with 1.
    logs = [np.log10(max(v, 1)) for h in history for v in h[along]]
    xs = [x for name in names for x in shown["xs"].get(name, [])]
    if len(xs) != len(logs) or len(set(logs)) < 2:
        return faults + [f"the history shows {len(xs)} points across, not {len(logs)}"]
    # On a log axis, the position across is a straight line in the log of the count.
    slope, offset = np.polyfit(logs, xs, 1)
    off = np.abs(np.polyval([slope, offset], logs) - xs).max()
    if slope <= 0 or off > 1.0:
        faults.append(f"the history's points lie up to {off:.1f} px off the log of their {along}")
    return faults


def check_report(path, model, rows, browser, screenshot=None):
    """Every fault of the report at `path` of `model` (its JSON) on `rows` (the rows of
    each set by name)."""
    text = pathlib.Path(path).read_text(encoding="utf-8")
    faults = []
    parser = html5lib.HTMLParser(strict=True)
    try:
        parser.parse(text)
    except html5lib.html5parser.ParseError as error:
        faults.append(f"not well-formed HTML5: {error}")
    try:
        etree.fromstring(text.encode())
    except etree.XMLSyntaxError as error:
        faults.append(f"not well-formed XML: {error}")

    page, browser_faults, png = open_report(browser, path)
    faults += browser_faults
    if screenshot:
        pathlib.Path(screenshot).parent.mkdir(parents=True, exist_ok=True)
        pathlib.Path(screenshot).write_bytes(png)
    image = Image.open(io.BytesIO(png))

    if page["pageWidth"] > WIDTH:
        faults.append(f"the page is {page['pageWidth']} px wide, wider than {WIDTH}")
    drawn = {name: min(count, SAMPLE) for name, count in rows.items()}
    expected = {
        "front": {name: len(model["front"]) for name in rows},
        "fit": drawn,
        "residuals": drawn,
        "history": {f"island {n}": len(h["steps"]) for n, h in enumerate(model["history"])},
    }
    if len(model["history"]) == 1:
        expected["history"] = {"best so far": len(model["history"][0]["steps"])}
    faults += history_faults(page["plots"].get("history"), model["history"])
    for plot, series in expected.items():
        shown = page["plots"].get(plot)
        if shown is None:
            faults.append(f"no plot '{plot}'")
            continue
        if shown["box"][2] < 400 or shown["box"][0] + shown["box"][2] > WIDTH:
            left, _, width, _ = shown["box"]
            faults.append(f"plot '{plot}' is {width:.0f} px wide at x {left:.0f}")
        if len(shown["labels"]) != 2 or not all(label.strip() for label in shown["labels"]):
            faults.append(f"plot '{plot}' axes labelled {shown['labels']}")
        for name, count in series.items():
            got = shown["series"].get(name)
            if got != {"drawn": count, "inside": count}:
                faults.append(f"plot '{plot}' series '{name}': {got}, not {count} points inside")
        # A person sees the markers: the training series' colour is in the plot's frame.
        if marker_pixels(image, shown["frame"], "#0072B2") < 20:
            faults.append(f"plot '{plot}': no blue markers in the screenshot")
    front = page["plots"].get("front", {})
    if front.get("chosen") != 1:
        faults.append(f"the front marks {front.get('chosen')} chosen entries, not 1")
    for entry in model["front"]:
        if not any(f"= {entry['infix']}\n" in t for t in front.get("titles", [])):
            faults.append(f"no front point shows '{entry['infix']}' on hover")
    # The formula as typeset reads as the formula once its signs are the keyboard's.
    best = model["best"]["infix"]
    typeset = page["formula"].replace("\u00b7", "*").replace("\u2212", "-").replace(" ", "")
    # Numbers such as 2.5e-05 are typeset as 2.5·10 with a superscript -5.
    plain = re.sub(r"(\d)e\+?(-?)0*(\d)", r"\1*10\2\3", model["target"] + "=" + best)
    if typeset != plain.replace(" ", "").replace("^", ""):
        faults.append(f"the formula shows '{page['formula']}', not '{best}'")
    full = model["best"]["infix_full"]
    if page["plain"] != f"as text, at full precision: {model['target']} = {full}":
        faults.append(f"the plain formula is '{page['plain']}'")
    return faults


def shoot(report, png, height):
    """Only a screenshot of `report`, its top `height` pixels, for the documentation."""
    scratch = pathlib.Path(tempfile.mkdtemp())
    browser = DevTools(scratch / "profile")
    try:
        _, faults, shot = open_report(browser, report)
    finally:
        browser.close()
        shutil.rmtree(scratch, ignore_errors=True)
    image = Image.open(io.BytesIO(shot))
    image.crop((0, 0, image.width, min(height, image.height))).save(png, optimize=True)
    print("\n".join(faults) or f"{png}: {image.width} x {min(height, image.height)}")
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fit", help="vintrel-fit, or with --shoot the report to shoot")
    parser.add_argument("--screenshot", help="keep the fit report's screenshot here")
    parser.add_argument("--shoot", metavar="PNG", help="only shoot the report given")
    parser.add_argument("--height", type=int, default=1300, help="of --shoot's picture")
    args = parser.parse_args()
    if args.shoot:
        return shoot(args.fit, args.shoot, args.height)
    scratch = pathlib.Path(tempfile.mkdtemp())
    browser = None
    try:
        # More training rows than the report draws, so that it samples them.
        rng = np.random.RandomState(1)
        x = rng.uniform(-2, 2, size=(3000, 2))
        y = x[:, 0] ** 2 + x[:, 0] * x[:, 1] + 1.5 + rng.normal(0, 0.05, 3000)
        data = scratch / "wind.csv"
        with open(data, "w") as out:
            # Names that HTML must escape, and one that a formula names otherwise.
            out.write("wind speed,mass,force <N> & drag\n")
            for a, b, c in zip(x[:, 0], x[:, 1], y):
                out.write(f"{a:.6g},{b:.6g},{c:.6g}\n")
        model_path, fit_report, saved_report = (
            scratch / "model.json", scratch / "fit.html", scratch / "saved.html"
        )
        older_path, older_report = scratch / "older.json", scratch / "older.html"
        common = ["--seed", "3", "--population", "300", "--steps", "6000", "-q"]
        subprocess.run(
            [args.fit, str(data), *common, "--islands", "3", "-o", str(model_path),
             "--report", str(fit_report)],
            check=True, stdout=subprocess.DEVNULL,
        )
        subprocess.run(
            [args.fit, "report", str(model_path), str(data), "-o", str(saved_report)], check=True
        )
        model = json.loads(model_path.read_text())
        # A model written before the histories kept their evaluation counts.
        older = json.loads(model_path.read_text())
        for island in older["history"]:
            del island["evaluations"]
        older_path.write_text(json.dumps(older))
        subprocess.run(
            [args.fit, "report", str(older_path), str(data), "-o", str(older_report)], check=True
        )
        # The default test share, a quarter, and a quarter of the rest to validate.
        rows = {"training": 1688, "validation": 562, "test": 750}
        assert len(model["history"]) == 3, model["history"]
        browser = DevTools(scratch / "profile")
        faults = []
        pages = ((fit_report, model, args.screenshot), (saved_report, model, None),
                 (older_report, older, None))
        for path, shown, shot in pages:
            faults += [f"{path.name}: {f}" for f in check_report(path, shown, rows, browser, shot)]
        if faults:
            print("\n".join(faults))
            return 1
        print("the reports show every plot, point and formula; no console errors")
        return 0
    finally:
        if browser is not None:
            browser.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

/*
 * Builds a single HTML page about a fitted formula: the formula itself, SVG plots of its errors,
 * predictions, residuals and search history, and tables of the front and of the run. report_html
 * samples each set of rows through drawn, which also runs the model on them, and then repeats one
 * pattern per plot: axes over the values, a Plot, its guides and series, and svg() appended to the
 * page. Plot gathers its marks as text in call order, so svg() has to come after everything to be
 * shown. Names and formulas are plain text until they are escaped, whereas typeset_formula returns
 * finished markup that must not be escaped again.
 */
#include "fit/report.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace vintrel {
namespace {

// Replaces the characters that HTML and SVG treat as markup. The double quote is included because
// results also go inside double-quoted attributes, such as data-series. The text must be unescaped
// on entry: a second pass would turn "&lt;" into "&amp;lt;" and show the entity itself.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The format must take exactly one double. snprintf stops at the buffer's end, so a longer result
// is cut to 63 characters.
std::string number(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A coordinate in the drawing, to a tenth of a unit: enough on any screen, and short.
std::string at(double v) { return number("%.1f", v); }
// Six significant digits for labels and error figures, switching to an exponent for very large or
// small values: 0.000012345678 gives 1.23457e-05.
std::string general(double v) { return number("%.6g", v); }

// Markers, told apart by shape as well as by colour (Okabe and Ito's palette, which
// readers with the common colour deficiencies can tell apart too).
struct Look {
  // The element carries no colour of its own; it inherits fill and stroke from the group around
  // the <use> that places it.
  const char* shape;  // an SVG element drawn around (0, 0)
  const char* colour;
  bool filled;
  const char* dashes;  // of the line through the points
};
constexpr Look kLooks[] = {
    {"<circle r=\"3.4\"/>", "#0072B2", true, "none"},
    {"<path d=\"M0,-4.6L4,2.6L-4,2.6Z\"/>", "#D55E00", false, "6,3"},
    {"<rect x=\"-3.2\" y=\"-3.2\" width=\"6.4\" height=\"6.4\"/>", "#009E73", false, "2,2"},
    {"<path d=\"M0,-4.4L4.4,0L0,4.4L-4.4,0Z\"/>", "#CC79A7", true, "8,2,2,2"},
    {"<path d=\"M-3.6,-3.6L3.6,3.6M-3.6,3.6L3.6,-3.6\"/>", "#E69F00", false, "1,3"},
    {"<path d=\"M0,-4.4V4.4M-4.4,0H4.4\"/>", "#56B4E9", false, "10,4"},
    {"<circle r=\"3.4\"/>", "#000000", false, "4,4"},
};
// Callers may pass a look of any size, since series takes it modulo this count: with seven looks,
// an eighth island is drawn like the first.
constexpr size_t kLookCount = sizeof kLooks / sizeof kLooks[0];

// The drawing's size in its own units; the page scales it to the width it has.
constexpr double kWidth = 600;
// The margins leave a frame of 500 by 294 units: 600 - 82 - 18 across and 400 - 50 - 56 down. The
// left margin holds the tick labels and the rotated axis label, the bottom one the tick labels and
// the label under them.
constexpr double kHeight = 400;
constexpr double kLeft = 82;
constexpr double kRight = 18;
constexpr double kTop = 50;  // the heading, then the legend
constexpr double kBottom = 56;

// The range of one axis and the mapping onto it. On a log axis `low` and `high` are base 10
// exponents, while `least` and the values given to unit() stay in data units.
struct Axis {
  double low = 0.0;
  double high = 1.0;
  bool log = false;
  double least = 0.0;  // log: what values at or below zero are drawn as
  std::string label;

  // On a log axis from -3 to 1, the value 0.1 becomes -1 and lands at 0.5. Clamping to `least`
  // first keeps log10 away from zero and negative values. A range without width puts everything in
  // the middle instead of dividing by zero.
  double unit(double v) const {  // v's place along the axis, 0..1
    if (log) v = std::log10(std::max(v, least));
    return high > low ? (v - low) / (high - low) : 0.5;
  }
};

// A linear axis over `values` with a little room at either end.
Axis linear_axis(std::vector<double> values, std::string label) {
  Axis axis;
  axis.label = std::move(label);
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (double v : values) {
    // One infinite or NaN value would otherwise spoil the range for the whole plot.
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // No finite value was found, so the axis falls back to 0..1 and the plot can still be drawn.
  if (!std::isfinite(lo)) lo = 0.0, hi = 1.0;
  // Values that are all equal, or equal up to rounding, give no usable width, so the range is
  // opened around them. If all are 5, the pad is 1 and the range 4..6; the 4% added below makes it
  // 3.92..6.08.
  if (hi - lo <= std::abs(hi) * 1e-12) {
    double pad = std::max(std::abs(hi) * 0.1, 1.0);
    lo -= pad;
    hi += pad;
  }
  double pad = (hi - lo) * 0.04;
  axis.low = lo - pad;
  axis.high = hi + pad;
  return axis;
}

// A log axis over the positive `values`, whole decades and a little room; values at or
// below zero are drawn at its lowest end.
Axis log_axis(const std::vector<double>& values, std::string label) {
  Axis axis;
  axis.log = true;
  axis.label = std::move(label);
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (double v : values) {
    // The negated comparison rejects NaN along with zero and negative values, none of which has a
    // place among the decades.
    if (!(v > 0.0) || !std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (!std::isfinite(lo)) lo = 1e-10, hi = 1.0;
  // Rounds outwards to whole decades: 0.003 to 0.2 gives exponents -3 to 0. The range then always
  // holds the smallest and largest positive value.
  axis.low = std::floor(std::log10(lo));
  axis.high = std::ceil(std::log10(hi));
  // When all values are the same exact power of ten, floor and ceil agree: 0.01 gives -2 twice,
  // and the axis becomes -2..-1.
  if (axis.high - axis.low < 1.0) axis.high = axis.low + 1.0;
  // Taken before the padding, so that clamped values sit on the lowest decade's line and not in
  // the margin below it.
  axis.least = std::pow(10.0, axis.low);
  // Room for the markers at either end.
  double pad = (axis.high - axis.low) * 0.04;
  axis.low -= pad;
  axis.high += pad;
  return axis;
}

// `value` is in data units on either kind of axis, so px and py can place a tick just as they
// place a point.
struct Tick {
  double value;
  std::string text;
};

// A decade's label: plain for 0.001..1000, else as a power of ten.
std::string decade_text(int d) {
  return d >= -3 && d <= 3 ? general(std::pow(10.0, d)) : "1e" + std::to_string(d);
}

std::vector<Tick> ticks(const Axis& axis) {
  std::vector<Tick> out;
  if (axis.log) {
    // Rounding inwards undoes the padding: a padded range of -3.12 to 0.12 gives the decades -3 to
    // 0.
    auto low = static_cast<int>(std::ceil(axis.low));
    auto high = static_cast<int>(std::floor(axis.high));
    // The span divided by seven, rounded up, which keeps the labels to eight at most. A span of 7
    // decades labels each one, (7 + 6) / 7 = 1; a span of 8 labels every second one, 14 / 7 = 2.
    int every = std::max(1, (high - low + 6) / 7);
    for (int d = low; d <= high; d += every) {
      out.push_back({std::pow(10.0, d), decade_text(d)});
      // A single decade would show just its two ends, so 2 and 5 times the lower end are added:
      // 0.01, 0.02, 0.05, 0.1.
      if (high - low == 1 && d < high) {
        out.push_back({2 * std::pow(10.0, d), general(2 * std::pow(10.0, d))});
        out.push_back({5 * std::pow(10.0, d), general(5 * std::pow(10.0, d))});
      }
    }
    return out;
  }
  // Steps of 1, 2 or 5 times a power of ten, about six of them.
  double raw = (axis.high - axis.low) / 6.0;
  // The largest power of ten not above `raw`, so `raw` is 1 to 10 times it, and the limits below
  // choose the nearest round multiple. For the range 3.92 to 6.08, raw is 0.36 and power 0.1; 3.6
  // is above 3.5, so the step is 0.5 and the ticks are 4, 4.5, 5, 5.5 and 6.
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  if (raw > 7.5 * power) {
    step = 10 * power;
  } else if (raw > 3.5 * power) {
    step = 5 * power;
  } else if (raw > 1.5 * power) {
    step = 2 * power;
  }
  // Each tick is a whole multiple of the step rather than a running sum, so rounding errors do not
  // build up. The small allowance at the end keeps a tick that falls on `high` but is computed a
  // hair above it.
  for (double k = std::ceil(axis.low / step); k * step <= axis.high + step * 1e-9; k += 1.0) {
    double v = k * step;
    // The label at zero is formatted from a plain 0.0, because ceil of a small negative number is
    // negative zero, which would print as "-0".
    out.push_back({v, general(std::abs(v) < step * 1e-6 ? 0.0 : v)});
  }
  return out;
}

// One plot: axes, grid, series of points and lines, a legend; then its SVG.
class Plot {
 public:
  Plot(std::string id, std::string title, Axis x, Axis y)
      : id_(std::move(id)), title_(std::move(title)), x_(std::move(x)), y_(std::move(y)) {}

  double px(double v) const { return kLeft + x_.unit(v) * (kWidth - kLeft - kRight); }
  // SVG's y grows downwards, so the place along the axis is subtracted from the bottom of the
  // frame. The middle of the axis is at 400 - 56 - 147 = 197.
  double py(double v) const { return kHeight - kBottom - y_.unit(v) * (kHeight - kTop - kBottom); }

  // A straight line in data units, plainly dashed or not (identity, zero).
  void guide(double x0, double y0, double x1, double y1, const char* dashes) {
    // Goes into body_ at once, and SVG paints in document order, so a guide added before the
    // series lies beneath their markers.
    body_ += "<line class=\"guide\" x1=\"" + at(px(x0)) + "\" y1=\"" + at(py(y0)) + "\" x2=\"" +
             at(px(x1)) + "\" y2=\"" + at(py(y1)) + "\" stroke-dasharray=\"" + dashes + "\"/>\n";
  }

  // A series of points drawn with look `look`; `hover` (may be empty) titles each point;
  // with `line`, a stepped line joins them (the best so far, held until the next).
  void series(const std::string& name, size_t look, const std::vector<double>& xs,
              const std::vector<double>& ys, const std::vector<std::string>& hover = {},
              bool line = false) {
    // xs, ys and, where given, hover are parallel: entry k of each belongs to the same point.
    assert(xs.size() == ys.size());
    const Look& l = kLooks[look % kLookCount];
    // Remembers the highest look drawn, plus one, because svg() defines the markers from 0 up to
    // it. With looks 0 and 2 used, marker 1 is defined too, which does no harm.
    looks_used_ = std::max(looks_used_, look % kLookCount + 1);
    legend_.push_back({name, look % kLookCount, line});
    std::string colour = l.colour;
    if (line && !xs.empty()) {
      std::string points;
      for (size_t k = 0; k < xs.size(); ++k) {
        // An extra corner at the new x and the old y makes the step. The points (0, 4) and (10, 2)
        // give the line (0, 4), (10, 4), (10, 2): the old value holds until the new one is
        // reached.
        if (k > 0) points += " " + at(px(xs[k])) + "," + at(py(ys[k - 1]));
        points += (k > 0 ? " " : "") + at(px(xs[k])) + "," + at(py(ys[k]));
      }
      body_ += "<polyline class=\"line\" points=\"" + points + "\" stroke=\"" + colour +
               "\" stroke-dasharray=\"" + l.dashes + "\"/>\n";
    }
    // The markers follow the line in the text, so they are painted over it; the white fill of a
    // hollow marker hides the line behind it.
    body_ += "<g class=\"points\" data-series=\"" + escaped(name) + "\" " + paint(l) + ">\n";
    for (size_t k = 0; k < xs.size(); ++k) {
      // Refers to a marker that svg() defines under the same id. The plot's own id is the prefix
      // because all plots share one page, where ids must be distinct.
      body_ += "<use href=\"#" + id_ + "-m" + std::to_string(look % kLookCount) + "\" x=\"" +
               at(px(xs[k])) + "\" y=\"" + at(py(ys[k])) + "\"";
      // A title child is what browsers show when the pointer rests on the point. Points beyond the
      // end of `hover` get none.
      if (k < hover.size()) {
        body_ += "><title>" + escaped(hover[k]) + "</title></use>\n";
      } else {
        body_ += "/>\n";
      }
    }
    body_ += "</g>\n";
  }

  // A ring and a label around one point, for the entry the run chose.
  void mark(double x, double y, const std::string& label) {
    body_ += "<g class=\"chosen\"><circle cx=\"" + at(px(x)) + "\" cy=\"" + at(py(y)) +
             "\" r=\"9\"/><text x=\"" + at(px(x) + 12) + "\" y=\"" + at(py(y) - 10) + "\">" +
             escaped(label) + "</text></g>\n";
  }

  // Puts the parts together in painting order: marker definitions, grid, frame and axis labels,
  // then the gathered body, then the legend. It changes nothing in the plot, so a further call
  // gives the same text.
  std::string svg() const {
    std::string s = "<svg id=\"" + id_ + "\" class=\"plot\" viewBox=\"0 0 " + at(kWidth) + " " +
                    at(kHeight) + "\" role=\"img\" aria-labelledby=\"" + id_ + "-title\">\n";
    s += "<title id=\"" + id_ + "-title\">" + escaped(title_) + "</title>\n<defs>\n";
    for (size_t k = 0; k < looks_used_; ++k) {
      std::string shape = kLooks[k].shape;
      s += "<g id=\"" + id_ + "-m" + std::to_string(k) + "\">" + shape + "</g>\n";
    }
    s += "</defs>\n";
    s +=
        "<text class=\"heading\" x=\"" + at(kLeft) + "\" y=\"18\">" + escaped(title_) + "</text>\n";
    double x0 = kLeft;
    double x1 = kWidth - kRight;
    double y0 = kHeight - kBottom;
    double y1 = kTop;
    // The grid has a group of its own, so the style sheet can colour its lines apart from the
    // frame and the data.
    s += "<g class=\"grid\">\n";
    for (const Tick& t : ticks(x_)) {
      std::string x = at(px(t.value));
      s +=
          "<line x1=\"" + x + "\" y1=\"" + at(y0) + "\" x2=\"" + x + "\" y2=\"" + at(y1) + "\"/>\n";
    }
    for (const Tick& t : ticks(y_)) {
      std::string y = at(py(t.value));
      s +=
          "<line x1=\"" + at(x0) + "\" y1=\"" + y + "\" x2=\"" + at(x1) + "\" y2=\"" + y + "\"/>\n";
    }
    s += "</g>\n<g class=\"axis\">\n";
    s += "<rect class=\"frame\" x=\"" + at(x0) + "\" y=\"" + at(y1) + "\" width=\"" + at(x1 - x0) +
         "\" height=\"" + at(y0 - y1) + "\"/>\n";
    for (const Tick& t : ticks(x_)) {
      s += "<text class=\"tick\" x=\"" + at(px(t.value)) + "\" y=\"" + at(y0 + 18) +
           "\" text-anchor=\"middle\">" + escaped(t.text) + "</text>\n";
    }
    for (const Tick& t : ticks(y_)) {
      s += "<text class=\"tick\" x=\"" + at(x0 - 6) + "\" y=\"" + at(py(t.value) + 4) +
           "\" text-anchor=\"end\">" + escaped(t.text) + "</text>\n";
    }
    s += "<text class=\"label\" x=\"" + at((x0 + x1) / 2) + "\" y=\"" + at(kHeight - 12) +
         "\" text-anchor=\"middle\">" + escaped(x_.label) + "</text>\n";
    s += "<text class=\"label\" transform=\"translate(18 " + at((y0 + y1) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + escaped(y_.label) + "</text>\n</g>\n";
    s += body_;
    // The legend, in a row above the plot's frame, right-aligned.
    double x = x1;
    std::string legend;
    // Keys are placed from the right edge leftwards, so the last series goes first and the legend
    // still reads in the order the series were added.
    for (auto it = legend_.rbegin(); it != legend_.rend(); ++it) {
      const Look& l = kLooks[it->look];
      // The text width is estimated at 7.2 units a character, as nothing here can measure it.
      // "training" takes 14 + 57.6 + 16 = 87.6 units, which moves x from 582 to 494.4.
      x -= 14 + 7.2 * static_cast<double>(it->name.size()) + 16;
      legend += "<g class=\"key\" " + paint(l) + "><use href=\"#" + id_ + "-m" +
                std::to_string(it->look) + "\" x=\"" + at(x + 6) + "\" y=\"" + at(y1 - 9) +
                "\"/></g><text class=\"key\" x=\"" + at(x + 16) + "\" y=\"" + at(y1 - 5) + "\">" +
                escaped(it->name) + "</text>\n";
    }
    s += "<g class=\"legend\">\n" + legend + "</g>\n</svg>\n";
    return s;
  }

 private:
  struct Key {
    std::string name;
    size_t look;
    bool line;
  };

  // The group attributes that colour a marker. Points and legend keys both use them, so the two
  // cannot drift apart.
  static std::string paint(const Look& l) {
    std::string colour = l.colour;
    return l.filled ? "fill=\"" + colour + "\" stroke=\"" + colour + "\""
                    : "fill=\"white\" stroke=\"" + colour + "\"";
  }

  std::string id_;
  std::string title_;
  Axis x_;
  Axis y_;
  // Finished SVG from guide, series and mark, in the order of the calls; later marks cover earlier
  // ones.
  std::string body_;
  std::vector<Key> legend_;
  size_t looks_used_ = 0;
};

// The values of the sampled rows of one set, and the model's predictions there.
struct Drawn {
  // Both vectors follow the order of the sampled rows, so entry k of each is the same row.
  std::vector<double> observed;
  std::vector<double> predicted;
  int64_t rows = 0;  // in the whole set
};

// Picks the rows to show, copies their inputs and runs the model on just these, so the cost of a
// plot depends on the sample and not on the size of the set.
Drawn drawn(const Model& model, const DataView& view) {
  Drawn d;
  d.rows = view.rows;
  std::vector<int64_t> rows = sampled_rows(view.rows);
  // An empty set returns before predict is called, with rows 0, by which report_html leaves it
  // out.
  if (rows.empty()) return d;
  std::vector<std::vector<float>> columns(view.inputs.size());
  // The chosen rows are scattered through the view's columns, so they are packed into new columns
  // where position k holds the k-th sampled row.
  for (size_t c = 0; c < columns.size(); ++c) {
    for (int64_t r : rows) columns[c].push_back(view.inputs[c][r]);
  }
  std::vector<const float*> inputs;
  // These pointers lead into `columns`, which must neither grow nor go away before predict
  // returns.
  for (const std::vector<float>& column : columns) inputs.push_back(column.data());
  d.predicted = predict(model, inputs, static_cast<int64_t>(rows.size()));
  for (int64_t r : rows) d.observed.push_back(view.target[r]);
  return d;
}

std::string sample_text(const Drawn& d) {
  auto shown = static_cast<int64_t>(d.observed.size());
  // `rows` counts the whole set and the vectors only the sample, so the two agree exactly when
  // nothing was left out.
  if (shown == d.rows) return "all " + std::to_string(d.rows) + " rows";
  return std::to_string(shown) + " of " + std::to_string(d.rows) + " rows, evenly spaced";
}

std::string metrics_text(const Metrics& m) {
  // A set without rows has no meaningful error figures, so none are printed.
  if (m.rows == 0) return "none";
  return "RMSE " + general(m.rmse) + ", R\u00b2 " + number("%.6f", m.r2) + " (" +
         std::to_string(m.rows) + " rows)";
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The class names must match those written by Plot and report_html. A rule here overrides an SVG
// attribute of the same name, so a stroke or fill set on the points or lines would wipe out the
// colours of the series. The `fill: none` on .line matters, since a polyline is otherwise filled
// as an area.
constexpr const char* kStyle = R"(
body { font: 15px/1.45 system-ui, sans-serif; color: #111; margin: 0 auto; padding: 0 20px 40px;
       max-width: 1400px; }
h1 { font-size: 22px; margin: 18px 0 6px; }
h2 { font-size: 17px; margin: 22px 0 6px; }
.formula { font: 22px/1.5 "STIX Two Math", "Cambria Math", "Latin Modern Math", serif; margin: 6px 0;
           overflow-wrap: anywhere; }
.formula var { font-style: italic; }
.plain { font: 13px ui-monospace, monospace; color: #444; overflow-wrap: anywhere; }
.plots { display: grid; grid-template-columns: repeat(auto-fit, minmax(480px, 1fr)); gap: 12px 24px; }
figure { margin: 0; }
figcaption { font-size: 13px; color: #333; margin: 2px 0 0 8px; }
svg.plot { width: 100%; height: auto; font: 13px system-ui, sans-serif; background: #fff; }
svg .grid line { stroke: #e4e4e4; }
svg .frame { fill: none; stroke: #555; }
svg .heading { font-size: 15px; font-weight: 600; }
svg .label { font-size: 14px; }
svg .tick { font-size: 12px; fill: #333; }
svg .guide { stroke: #777; stroke-width: 1.2; }
svg .line { fill: none; stroke-width: 1.4; }
svg .points use, svg .key use { stroke-width: 1.4; }
svg .chosen circle { fill: none; stroke: #000; stroke-width: 2; }
svg .chosen text { font-size: 13px; font-weight: 600; }
table { border-collapse: collapse; font-size: 14px; }
th, td { text-align: left; padding: 3px 10px 3px 0; vertical-align: top; border-bottom: 1px solid #ddd; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
tr.chosen td { font-weight: 600; }
)";

}  // namespace

std::vector<int64_t> sampled_rows(int64_t rows) {
  std::vector<int64_t> out;
  if (rows <= kReportSampleRows) {
    for (int64_t r = 0; r < rows; ++r) out.push_back(r);
    return out;
  }
  // Multiplying before dividing spreads the rows evenly over the set. With a limit of 4 and 10
  // rows the picks are 0, 2, 5 and 7. There are more rows than picks here, so no row comes twice.
  for (int64_t k = 0; k < kReportSampleRows; ++k) out.push_back(k * rows / kReportSampleRows);
  return out;
}

// Turns a formula in plain infix text into HTML by reading tokens from left to right: inputs in
// italics, powers raised, and numbers with an exponent written as a power of ten. The tokens share
// the position i, and each one moves it past what it has read.
std::string typeset_formula(const std::string& infix, const std::vector<std::string>& inputs) {
  std::string out;
  size_t i = 0;
  auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // Reads one token at i and returns its HTML.
  auto token = [&](auto& self) -> std::string {
    // Needs i to be inside the text; each caller checks this first. The lambda receives itself as
    // `self` so that an exponent can be read with the same rules.
    char c = infix[i];
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < infix.size())) {
      size_t start = i;
      // A sign belongs to the number only straight after an e, so "1e-05" is one token while "3-x"
      // stops after the 3.
      while (i < infix.size() && (is_name(infix[i]) || infix[i] == '.' ||
                                  ((infix[i] == '-' || infix[i] == '+') && i > start &&
                                   (infix[i - 1] == 'e' || infix[i - 1] == 'E')))) {
        ++i;
      }
      std::string text = infix.substr(start, i - start);
      size_t e = text.find_first_of("eE");
      if (e != std::string::npos) {
        std::string power = text.substr(e + 1);
        if (!power.empty() && power[0] == '+') power.erase(0, 1);
        bool negative = !power.empty() && power[0] == '-';
        if (negative) power.erase(0, 1);
        while (power.size() > 1 && power[0] == '0') power.erase(0, 1);
        if (negative) power = "\u2212" + power;
        return escaped(text.substr(0, e)) + "\u00b710<sup>" + escaped(power) + "</sup>";
      }
      return escaped(text);
    }
    if (is_name(c)) {
      size_t start = i;
      while (i < infix.size() && is_name(infix[i])) ++i;
      std::string name = infix.substr(start, i - start);
      // The whole name is compared, so an input x1 is not found inside x10. Names that are not
      // inputs, such as functions, stay upright.
      bool input = std::find(inputs.begin(), inputs.end(), name) != inputs.end();
      return input ? "<var>" + escaped(name) + "</var>" : escaped(name);
    }
    // Moves past the character before acting on it. This guarantees that each call makes progress,
    // and it leaves i at the exponent in the case of '^'.
    ++i;
    switch (c) {
      case '*':
        return " \u00b7 ";
      case '-':
        return "\u2212";
      case '^': {
        // The exponent: one token, or a parenthesised group.
        std::string power;
        while (i < infix.size() && infix[i] == ' ') ++i;
        if (i < infix.size() && infix[i] == '(') {
          int depth = 0;
          // The depth is updated from the character about to be read, so the loop ends once the
          // matching bracket has been written. A nested '^' takes its own group inside self and
          // does not disturb this count. For "x^(a+1)" the raised part is (a+1), brackets
          // included.
          do {
            if (infix[i] == '(') ++depth;
            if (infix[i] == ')') --depth;
            power += self(self);
          } while (i < infix.size() && depth > 0);
        } else if (i < infix.size() && infix[i] == '-') {
          // The minus is a token by itself, so a second one is read for its operand: in "x^-2"
          // both the sign and the 2 are raised.
          power += self(self);
          if (i < infix.size()) power += self(self);
        } else if (i < infix.size()) {
          power += self(self);
        }
        return "<sup>" + power + "</sup>";
      }
      default:
        return escaped(std::string(1, c));
    }
  };
  while (i < infix.size()) out += token(token);
  return out;
}

std::string report_html(const Model& model, const FitData& data,
                        const std::vector<ReportFact>& facts) {
  // The rows the search trained on, those it kept apart to choose by, and the test rows;
  // each plot's series in that order, told apart by marker.
  struct Set {
    const char* name;
    // Marks the set as well as its marker: the front plot below tells validation (2) from test (1)
    // by this number, so the values must change together.
    size_t look;
    Drawn rows;
  };
  std::vector<Set> sets;
  // Training is added even when it has no rows, so `sets` is never empty; the caption of the
  // second plot relies on this.
  sets.push_back({"training", 0, drawn(model, data.train())});
  Drawn valid = drawn(model, data.validation());
  if (valid.rows > 0) sets.push_back({"validation", 2, std::move(valid)});
  Drawn test = drawn(model, data.test());
  // Kept because `test` is moved into `sets` next, while a caption and the run's table still need
  // the count.
  int64_t test_rows = test.rows;
  if (test.rows > 0) sets.push_back({"test", 1, std::move(test)});
  const std::string& target = model.target;
  std::string html;
  // Reserves 1 MiB, so the string need not be regrown and copied until the page passes that size.
  html.reserve(1 << 20);
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
  html += "<title>vintrel-fit: " + escaped(target) + "</title>\n<style>" + kStyle + "</style>\n";
  html += "</head>\n<body>\n<h1>vintrel-fit: a formula for " + escaped(target) + "</h1>\n";

  // The target's name is escaped here, but the formula is not, as it comes back from
  // typeset_formula already as markup.
  html += "<section id=\"chosen\">\n<p class=\"formula\"><var>" + escaped(target) +
          "</var> = " + typeset_formula(model.best.infix, model.variables) + "</p>\n";
  // The plain text is the one to copy: every number at full precision.
  const std::string& full =
      model.best.infix_full.empty() ? model.best.infix : model.best.infix_full;
  html +=
      "<p class=\"plain\">as text, at full precision: " + escaped(target + " = " + full) + "</p>\n";
  html += "<p>length " + std::to_string(model.best.length()) +
          " \u00b7 training: " + metrics_text(model.best.train);
  if (model.best.validation.rows > 0)
    html += " \u00b7 validation: " + metrics_text(model.best.validation);
  html += " \u00b7 test: " + metrics_text(model.best.test) +
          "</p>\n</section>\n<div class=\"plots\">\n";

  // The front: RMSE of each set against length, the chosen entry ringed.
  {
    std::vector<double> lengths;
    std::vector<double> train_errors;
    std::vector<double> valid_errors;
    std::vector<double> test_errors;
    std::vector<std::string> hover;
    for (const FittedFormula& f : model.front) {
      lengths.push_back(f.length());
      train_errors.push_back(f.train.rmse);
      // NAN holds the place of a missing error, so that entry k means the same formula in every
      // vector, `hover` included. log_axis leaves such entries out of its range.
      valid_errors.push_back(f.validation.rows > 0 ? f.validation.rmse : NAN);
      test_errors.push_back(f.test.rows > 0 ? f.test.rmse : NAN);
      hover.push_back(
          "length " + std::to_string(f.length()) + ": " + target + " = " + f.infix + "\nscore " +
          number("%.4g", f.score) + ", training RMSE " + general(f.train.rmse) +
          (f.validation.rows > 0 ? ", validation RMSE " + general(f.validation.rmse) : "") +
          (f.test.rows > 0 ? ", test RMSE " + general(f.test.rmse) : ""));
    }
    std::vector<double> all = train_errors;
    all.insert(all.end(), valid_errors.begin(), valid_errors.end());
    all.insert(all.end(), test_errors.begin(), test_errors.end());
    std::vector<double> x_range = lengths;
    // Makes the length axis reach down to zero, so distances along it show true proportions of
    // size.
    x_range.push_back(0.0);
    Plot plot("front", "Error against length (the front)", linear_axis(x_range, "length (nodes)"),
              log_axis(all, "RMSE (log scale)"));
    plot.series("training", 0, lengths, train_errors, hover, true);
    // The set is only looked up to learn whether it has rows; the errors drawn are those stored
    // with each formula of the front, not computed from the sample.
    for (const Set& set : sets) {
      if (set.look == 2) plot.series("validation", 2, lengths, valid_errors, hover);
      if (set.look == 1) plot.series("test", 1, lengths, test_errors, hover);
    }
    for (const FittedFormula& f : model.front) {
      // The chosen formula is recognised by its expression, as the front table does too, and
      // ringed on its training error.
      if (f.expression == model.best.expression) plot.mark(f.length(), f.train.rmse, "chosen");
    }
    html += "<figure>\n" + plot.svg() +
            "<figcaption>Each length's best formula that beats every shorter one; hover a point "
            "for its formula and score (the drop of log error per added node).</figcaption>\n"
            "</figure>\n";
  }

  // Predicted against observed, with the identity line.
  {
    std::vector<double> all;
    for (const Set& set : sets) {
      all.insert(all.end(), set.rows.observed.begin(), set.rows.observed.end());
      all.insert(all.end(), set.rows.predicted.begin(), set.rows.predicted.end());
    }
    // One range over observed and predicted values of all sets serves both axes. Equal values then
    // lie on the diagonal, and the guide runs from corner to corner.
    Axis range = linear_axis(all, "");
    Axis x = range;
    x.label = "observed " + target;
    Axis y = range;
    y.label = "predicted " + target;
    Plot plot("fit", "Predicted against observed", x, y);
    plot.guide(range.low, range.low, range.high, range.high, "5,4");
    std::string caption;
    for (const Set& set : sets) {
      plot.series(set.name, set.look, set.rows.observed, set.rows.predicted);
      caption +=
          (caption.empty() ? "" : "; ") + std::string(set.name) + ": " + sample_text(set.rows);
    }
    // The caption begins with a set's name in lower case, so "training: ..." becomes "Training:
    // ...".
    caption[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(caption[0])));
    html += "<figure>\n" + plot.svg() + "<figcaption>" + caption +
            (test_rows > 0 ? "" : "; no test rows") +
            ". On the dashed line, predicted equals observed.</figcaption>\n</figure>\n";
  }

  // Residuals against the prediction.
  {
    std::vector<std::vector<double>> residuals;
    std::vector<double> xs;
    // Starts with zero so that the zero line is within the axis even if all residuals have the
    // same sign.
    std::vector<double> ys{0.0};
    for (const Set& set : sets) {
      std::vector<double>& r = residuals.emplace_back();
      for (size_t k = 0; k < set.rows.observed.size(); ++k) {
        // A positive residual means the model predicted too little. The entries of `residuals`
        // follow the order of `sets`, and the loop that draws them indexes both with the same k.
        r.push_back(set.rows.observed[k] - set.rows.predicted[k]);
      }
      xs.insert(xs.end(), set.rows.predicted.begin(), set.rows.predicted.end());
      ys.insert(ys.end(), r.begin(), r.end());
    }
    Axis x = linear_axis(xs, "predicted " + target);
    Plot plot("residuals", "Residuals against the prediction", x,
              linear_axis(ys, "observed \u2212 predicted"));
    plot.guide(x.low, 0.0, x.high, 0.0, "5,4");
    for (size_t k = 0; k < sets.size(); ++k) {
      plot.series(sets[k].name, sets[k].look, sets[k].rows.predicted, residuals[k]);
    }
    html += "<figure>\n" + plot.svg() +
            "<figcaption>The same rows as above; an even band about zero is what a good fit "
            "leaves.</figcaption>\n</figure>\n";
  }

  // The best training error over the evaluations of each island; over its steps for a
  // model that keeps no evaluation counts.
  if (!model.history.empty()) {
    // A single island without counts switches all of them to steps, because evaluations and steps
    // cannot share an axis.
    bool counted = std::all_of(model.history.begin(), model.history.end(),
                               [](const IslandHistory& island) { return island.counted(); });
    auto along = [&](const IslandHistory& island) {
      const std::vector<int64_t>& x = counted ? island.evaluations : island.steps;
      return std::vector<double>(x.begin(), x.end());
    };
    std::vector<double> xs;
    std::vector<double> ys;
    for (const IslandHistory& island : model.history) {
      std::vector<double> x = along(island);
      xs.insert(xs.end(), x.begin(), x.end());
      ys.insert(ys.end(), island.rmse.begin(), island.rmse.end());
    }
    // Most improvements come early: a log scale (step 0 on its lowest line).
    if (!counted) xs.push_back(1.0);
    // Without counts, the 1.0 added above makes 10^0 the lowest decade, so step 0 is drawn at 1.
    // If the first positive step were 500, step 0 would otherwise be drawn at 100.
    Plot plot("history", "Best error during the search",
              log_axis(xs, counted ? "evaluations of each island (log scale)"
                                   : "steps of each island (log scale)"),
              log_axis(ys, "best training RMSE (log scale)"));
    for (size_t n = 0; n < model.history.size(); ++n) {
      const IslandHistory& island = model.history[n];
      std::vector<std::string> hover;
      // Steps, errors and, when counted, evaluations are read at the same index, so they must be
      // equally long.
      for (size_t k = 0; k < island.steps.size(); ++k) {
        hover.push_back("island " + std::to_string(n) + ", " +
                        (counted ? std::to_string(island.evaluations[k]) + " evaluations, " : "") +
                        "step " + std::to_string(island.steps[k]) + ": RMSE " +
                        general(island.rmse[k]));
      }
      // The island's number is also its look, so islands keep their order in the legend and repeat
      // markers once the looks run out.
      std::string name = model.history.size() == 1 ? "best so far" : "island " + std::to_string(n);
      plot.series(name, n, along(island), island.rmse, hover, true);
    }
    std::string kept = "a point marks each improvement (at most " +
                       std::to_string(ScoreHistory::kMostPoints) + " per island are kept).";
    html += "<figure>\n" + plot.svg() + "<figcaption>" +
            (counted ? "An evaluation is one pass of a formula over the training rows; fitting "
                       "a formula's constants takes several. In each island, "
                     : "Each step makes one new formula and evaluates it (this model file keeps "
                       "no evaluation counts); ") +
            kept + "</figcaption>\n</figure>\n";
  } else {
    html +=
        "<figure id=\"no-history\"><p>The search's history is not in this model "
        "file.</p></figure>\n";
  }
  html += "</div>\n";

  // The front as a table, then the run.
  html +=
      "<h2>The front</h2>\n<table id=\"front-table\">\n<thead><tr><th>length</th><th>score</th>"
      "<th>training RMSE</th><th>training R\u00b2</th><th>validation RMSE</th><th>test "
      "RMSE</th><th>formula</th></tr></thead>\n<tbody>\n";
  for (const FittedFormula& f : model.front) {
    bool chosen = f.expression == model.best.expression;
    auto cell = [](const std::string& text) { return "<td class=\"number\">" + text + "</td>"; };
    // The formula cell takes typeset markup as it is. A dash stands for a set that had no rows,
    // for which an error of zero would look like a perfect fit.
    html += std::string(chosen ? "<tr class=\"chosen\">" : "<tr>") +
            cell(std::to_string(f.length()) + (chosen ? " (chosen)" : "")) +
            cell(number("%.4g", f.score)) + cell(general(f.train.rmse)) +
            cell(number("%.6f", f.train.r2)) +
            cell(f.validation.rows > 0 ? general(f.validation.rmse) : "-") +
            cell(f.test.rows > 0 ? general(f.test.rmse) : "-") + "<td>" +
            typeset_formula(f.infix, model.variables) + "</td></tr>\n";
  }
  html += "</tbody>\n</table>\n";

  const FitOptions& o = model.options;
  // The values are plain text here and are escaped when the rows are written below. Settings that
  // had no effect are left out: migration with one island, and evaluation or time limits of zero.
  std::vector<ReportFact> table{
      {"data", o.data_path},
      {"target", target},
      {"inputs", joined(model.inputs)},
      {"rows",
       std::to_string(data.train_rows) + " training" +
           (data.validation_rows > 0
                ? " (" + std::to_string(data.validation_rows) + " of them to validate)"
                : "") +
           ", " + std::to_string(test_rows) + " test" +
           (o.test_path.empty() ? "" : " (from " + o.test_path + ")") +
           (data.dropped_rows > 0 ? ", " + std::to_string(data.dropped_rows) + " dropped" : "")},
      {"operators", joined(model.operators)},
      {"population", std::to_string(o.population) + " per island"},
      {"islands", std::to_string(o.islands) +
                      (o.islands > 1 ? ", " + std::to_string(o.migrants) + " migrants every " +
                                           std::to_string(o.migrate_every) + " steps"
                                     : "")},
      {"budget",
       (o.steps != 0 ? std::to_string(o.steps) + " steps per island"
                     : std::string("no step limit")) +
           (o.evaluations != 0 ? ", " + std::to_string(o.evaluations) + " evaluations per island"
                               : "") +
           (o.time != 0 ? ", " + std::to_string(o.time) + " s" : "")},
      {"most nodes", std::to_string(o.max_length)},
      {"formula chosen by", o.select},
      {"search", model.search_recorded ? search_options_text(o) : "not recorded in the model"},
      {"seed", std::to_string(model.seed)},
      {"steps taken", std::to_string(model.steps) + " over every island"},
      {"evaluations", std::to_string(model.evaluations) +
                          " over every island (passes of a formula over the training rows)"},
  };
  // The caller's facts come after the built-in ones and are escaped in the same loop, so they must
  // be plain text too.
  table.insert(table.end(), facts.begin(), facts.end());
  html += "<h2>The run</h2>\n<table id=\"run\">\n<tbody>\n";
  for (const ReportFact& fact : table) {
    html += "<tr><th>" + escaped(fact.first) + "</th><td>" + escaped(fact.second) + "</td></tr>\n";
  }
  html += "</tbody>\n</table>\n</body>\n</html>\n";
  return html;
}

}  // namespace vintrel

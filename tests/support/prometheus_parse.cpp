/*
 * Reads the text line by line; the first bad line ends the reading, with its message in error and
 * the earlier samples kept. parse_prometheus holds the rules that span lines, such as one TYPE per
 * family and no series twice, while parse_sample checks the grammar of a single sample.
 * check_histograms runs last, because the buckets, sum and count of one histogram stand on
 * separate lines and can be compared only once all are read.
 */
#include "tests/support/prometheus_parse.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>

namespace {

bool metric_name(const std::string& s) {
  static const std::regex re("[a-zA-Z_:][a-zA-Z0-9_:]*");
  return std::regex_match(s, re);
}

bool label_name(const std::string& s) {
  static const std::regex re("[a-zA-Z_][a-zA-Z0-9_]*");
  // Names starting with two underscores are reserved for Prometheus itself, so they are refused
  // here.
  return std::regex_match(s, re) && s.compare(0, 2, "__") != 0;
}

bool parse_value(const std::string& s, double& v) {
  if (s == "+Inf") return v = INFINITY, true;
  if (s == "-Inf") return v = -INFINITY, true;
  if (s == "NaN") return v = NAN, true;
  // The pattern guards strtod, which by itself would also take hex, leading spaces and trailing
  // junk: "1.5e3" gives 1500, "0x10" is refused.
  static const std::regex re("[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?");
  if (!std::regex_match(s, re)) return false;
  v = std::strtod(s.c_str(), nullptr);
  return true;
}

// The family a sample belongs to: histogram series carry suffixes.
std::string family_of(const std::string& name, const std::map<std::string, std::string>& types) {
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    const std::string sfx = suffix;
    if (name.size() > sfx.size() && name.compare(name.size() - sfx.size(), sfx.size(), sfx) == 0) {
      const std::string base = name.substr(0, name.size() - sfx.size());
      // The suffix is cut only if the base was typed as a histogram or summary. With TYPE lat
      // histogram, lat_bucket belongs to lat; jobs_count with no such type for jobs stays a family
      // of its own.
      auto t = types.find(base);
      if (t != types.end() && (t->second == "histogram" || t->second == "summary")) return base;
    }
  }
  return name;
}

bool parse_sample(const std::string& line, PromSample& s, std::string& err) {
  // i moves through the line as the parts are accepted: up{job="a"} 1 gives the name up, the label
  // job with value a, and the value 1.
  size_t i = 0;
  while (i < line.size() && line[i] != '{' && line[i] != ' ') i++;
  s.name = line.substr(0, i);
  if (!metric_name(s.name)) return err = "bad metric name: " + line, false;
  if (i < line.size() && line[i] == '{') {
    i++;
    while (i < line.size() && line[i] != '}') {
      size_t eq = line.find('=', i);
      if (eq == std::string::npos) return err = "label without =: " + line, false;
      const std::string lname = line.substr(i, eq - i);
      if (!label_name(lname)) return err = "bad label name: " + line, false;
      if (eq + 1 >= line.size() || line[eq + 1] != '"') return err = "unquoted label value: " + line, false;
      std::string val;
      // j starts just after the opening quote and stops at the first quote that is not escaped, so
      // a brace, comma or space within a value does not end it.
      size_t j = eq + 2;
      for (; j < line.size() && line[j] != '"'; j++) {
        if (line[j] == '\\') {
          if (j + 1 >= line.size()) return err = "broken escape: " + line, false;
          const char e = line[++j];
          if (e == 'n') val += '\n';
          else if (e == '\\' || e == '"') val += e;
          else return err = "unknown escape: " + line, false;
        } else {
          val += line[j];
        }
      }
      if (j >= line.size()) return err = "unterminated label value: " + line, false;
      if (s.labels.count(lname) != 0) return err = "label twice: " + line, false;
      s.labels[lname] = val;
      i = j + 1;
      // A comma may also stand before the closing brace, so {a="1",} is accepted.
      if (i < line.size() && line[i] == ',') i++;
      else if (i < line.size() && line[i] != '}') return err = "junk between labels: " + line, false;
    }
    if (i >= line.size()) return err = "unterminated labels: " + line, false;
    i++;
  }
  // Exactly one space parts the series from its value; a second one would leave an empty value,
  // which parse_value refuses.
  if (i >= line.size() || line[i] != ' ') return err = "no value: " + line, false;
  const std::string rest = line.substr(i + 1);
  const size_t sp = rest.find(' ');
  // Without a timestamp sp is npos, and substr then takes the whole rest as the value.
  if (!parse_value(rest.substr(0, sp), s.value)) return err = "bad value: " + line, false;
  if (sp != std::string::npos) {
    static const std::regex ts("-?[0-9]+");
    if (!std::regex_match(rest.substr(sp + 1), ts)) return err = "bad timestamp: " + line, false;
  }
  return true;
}

std::string series_key(const PromSample& s) {
  std::string k = s.name;
  // The map holds labels sorted by name, so the same labels written in another order give the same
  // key and count as a duplicate.
  for (const auto& [n, v] : s.labels) k += "|" + n + "=" + v;
  return k;
}

void check_histograms(PromText& t) {
  for (const auto& [family, type] : t.types) {
    if (type != "histogram") continue;
    std::map<std::string, std::vector<std::pair<double, double>>> buckets;  // by other labels
    std::map<std::string, double> counts;
    std::set<std::string> sums;
    for (const PromSample& s : t.samples) {
      std::map<std::string, std::string> rest = s.labels;
      // le differs from bucket to bucket; without it, the buckets, sum and count of one histogram
      // series share a key.
      rest.erase("le");
      std::string key;
      for (const auto& [n, v] : rest) key += n + "=" + v + ",";
      if (s.name == family + "_bucket") {
        auto le = s.labels.find("le");
        double bound;
        if (le == s.labels.end() || !parse_value(le->second, bound)) {
          t.error = "bucket without a valid le in " + family;
          return;
        }
        buckets[key].emplace_back(bound, s.value);
      } else if (s.name == family + "_count") {
        counts[key] = s.value;
      } else if (s.name == family + "_sum") {
        sums.insert(key);
      } else if (s.name == family) {
        t.error = "plain sample of histogram " + family;
        return;
      }
    }
    // A histogram that has a TYPE line but no samples is an error too.
    if (buckets.empty()) t.error = "histogram " + family + " without buckets";
    for (const auto& [key, list] : buckets) {
      // Bounds must rise strictly and counts may not fall: bounds 0.1, 0.5, +Inf with counts 2, 5,
      // 5 pass, with 2, 5, 4 they fail. The negated comparison also catches a NaN bound.
      for (size_t i = 1; i < list.size(); i++)
        if (!(list[i].first > list[i - 1].first) || list[i].second < list[i - 1].second)
          t.error = "buckets of " + family + " not in order or not cumulative";
      if (list.empty() || !std::isinf(list.back().first)) t.error = "histogram " + family + " without +Inf";
      else if (counts.count(key) == 0 || counts[key] != list.back().second)
        t.error = family + "_count differs from the +Inf bucket";
      if (sums.count(key) == 0) t.error = "histogram " + family + " without _sum";
    }
  }
}

}  // namespace

double PromText::value(const std::string& name, const std::map<std::string, std::string>& labels) const {
  for (const PromSample& s : samples)
    if (s.name == name && s.labels == labels) return s.value;
  return NAN;
}

PromText parse_prometheus(const std::string& text) {
  PromText t;
  // The final line break also guarantees that the find in the loop below succeeds for the last
  // line.
  if (text.empty() || text.back() != '\n') return t.error = "text does not end with a line break", t;
  std::set<std::string> helped, series, finished;
  std::string current;  // family of the samples being read
  size_t at = 0;
  while (at < text.size()) {
    const size_t e = text.find('\n', at);
    const std::string line = text.substr(at, e - at);
    at = e + 1;
    if (line.empty()) return t.error = "empty line", t;
    if (line[0] == '#') {
      static const std::regex help("# HELP ([^ ]+) (.*)");
      static const std::regex type("# TYPE ([^ ]+) (counter|gauge|histogram|summary|untyped)");
      std::smatch m;
      if (std::regex_match(line, m, help)) {
        if (!metric_name(m[1]) || !helped.insert(m[1]).second) return t.error = "bad or second HELP: " + line, t;
      } else if (std::regex_match(line, m, type)) {
        const std::string fam = m[1];
        if (!metric_name(fam) || t.types.count(fam) != 0) return t.error = "bad or second TYPE: " + line, t;
        // finished holds the families already left and current the one still being read, so both
        // are needed to catch a late TYPE.
        if (finished.count(fam) != 0 || current == fam) return t.error = "TYPE after samples: " + line, t;
        t.types[fam] = m[2];
      } else {
        return t.error = "unknown comment line: " + line, t;
      }
      continue;
    }
    PromSample s;
    if (!parse_sample(line, s, t.error)) return t;
    // Only the types read so far count, so a histogram's TYPE must come before its samples for the
    // suffixes to be folded.
    const std::string fam = family_of(s.name, t.types);
    if (fam != current) {
      // A family is closed as soon as another one starts; samples a, b, a fail at the second a.
      if (finished.count(fam) != 0) return t.error = "samples of " + fam + " not together", t;
      if (!current.empty()) finished.insert(current);
      current = fam;
    }
    if (!series.insert(series_key(s)).second) return t.error = "series twice: " + line, t;
    auto ty = t.types.find(fam);
    // Written as a negation so that a NaN counter is refused as well.
    if (ty != t.types.end() && ty->second == "counter" && !(s.value >= 0))
      return t.error = "negative counter: " + line, t;
    t.samples.push_back(s);
  }
  check_histograms(t);
  return t;
}

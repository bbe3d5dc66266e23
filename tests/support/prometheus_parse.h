// A strict reader of the Prometheus text exposition format (0.0.4): every
// line must be a HELP, a TYPE or a sample; names, labels, escapes and
// values are checked, each family is typed once before its samples and
// kept together, series are unique, and histograms are complete and
// cumulative. Tests use it to read /metrics.
#pragma once
#include <map>
#include <string>
#include <vector>

struct PromSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

struct PromText {
  std::vector<PromSample> samples;
  std::map<std::string, std::string> types;  // family -> type
  std::string error;                         // empty when the text is valid
  // The value of a series; NaN when absent.
  double value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const;
};

PromText parse_prometheus(const std::string& text);

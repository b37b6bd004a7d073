#include "pkg/utils/command/command.h"

#include <algorithm>
#include <iostream>

#include "glog/logging.h"

namespace vorn::utils::command {

Command::Command(std::string name) : name_(std::move(name)), app_(name_) {
  app_.set_help_flag();  // help is handled here, with our usage text
  app_.allow_windows_style_options(false);
}

void Command::Describe(const std::string& flag, std::string type, std::string default_text) {
  docs_[flag] = {std::move(type), std::move(default_text)};
}

std::string Command::Usage() const {
  struct Line {
    std::string left, right;
  };
  std::vector<Line> lines;
  for (const CLI::Option* opt : app_.get_options()) {
    if (opt->get_lnames().empty()) continue;
    const std::string& name = opt->get_lnames().front();
    auto it = docs_.find(name);
    std::string left = "      --" + name;
    std::string right = opt->get_description();
    if (it != docs_.end()) {
      if (!it->second.type.empty()) left += " " + it->second.type;
      if (!it->second.default_text.empty()) right += " (default " + it->second.default_text + ")";
    }
    lines.push_back({left, right});
  }
  lines.push_back({"  -h, --help", "help for " + name_});
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    auto key = [](const std::string& s) { return s.substr(s.find("--") + 2); };
    return key(a.left) < key(b.left);
  });
  size_t width = 0;
  for (auto& l : lines) width = std::max(width, l.left.size());
  std::string out = "Usage:\n  " + name_ + " [flags]\n\nFlags:\n";
  for (auto& l : lines) out += l.left + std::string(width - l.left.size() + 3, ' ') + l.right + "\n";
  return out;
}

void Command::Fail(const std::string& text) {
  std::cerr << "Error: " << text << "\n" << Usage() << std::endl;
  LOG(FATAL) << text;
}

int Command::Execute(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      std::cout << Usage();
      return 0;
    }
  }
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ExtrasError& e) {
    std::string extra = e.what();
    // Report the first flag nobody defined, as "unknown flag: --x".
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("-", 0) == 0) {
        std::string bare = a.substr(0, a.find('='));
        bool known = false;
        for (const CLI::Option* opt : app_.get_options()) {
          for (const auto& l : opt->get_lnames()) known = known || bare == "--" + l;
        }
        if (!known) {
          Fail(bare.rfind("--", 0) == 0 ? "unknown flag: " + bare : "unknown shorthand flag: '" + bare.substr(1, 1) + "' in " + a);
          return 1;
        }
      }
    }
    Fail(extra);
    return 1;
  } catch (const CLI::ConversionError& e) {
    Fail(std::string("invalid argument: ") + e.what());
    return 1;
  } catch (const CLI::ParseError& e) {
    Fail(e.what());
    return 1;
  }
  if (pre_run) {
    if (auto st = pre_run(); !st.ok()) {
      Fail(std::string(st.message()));
      return 1;
    }
  }
  if (run) {
    if (auto st = run(); !st.ok()) {
      Fail(std::string(st.message()));
      return 1;
    }
  }
  return 0;
}

}  // namespace vorn::utils::command

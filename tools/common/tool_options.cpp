// A tool's option table on CLI11: CLI11 splits the command line and writes the help; the
// table's own functions check and apply each value, so every message is the tool's.
#include "tool_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "json_reader.h"

namespace {

// Builds a fresh CLI11 parser from a ToolCommandLine table, for one parse or one help text.
// Tool_Parse lets CLI11 check the form of the whole command line before any value is applied, then
// hands the raw strings to the apply functions in two passes, early options first. BuiltApp links
// each CLI11 option to its table entry by index, which is how a parsed option finds its apply
// function. The two value parsers at the end write their result only on success.
constexpr size_t kHelpColumn = 34;

// The usage line first, then the description.
class ToolFormatter : public CLI::Formatter {
  public:
    explicit ToolFormatter(std::string operands) : operands_(std::move(operands)) {}
    // Left empty because make_usage already prints the description below the usage line; it would
    // appear twice otherwise.
    std::string make_description(const CLI::App *) const override { return ""; }
    std::string make_usage(const CLI::App *app, std::string) const override {
        return "Usage: " + app->get_name() + " [OPTIONS]" + (operands_.empty() ? "" : " " + operands_) + "\n\n" +
               app->get_description() + "\n";
    }

  private:
    std::string operands_;
};

// options[i] belongs to table.options[i]. The pointers are owned by app, so they are valid only as
// long as it lives.
struct BuiltApp {
    std::unique_ptr<CLI::App> app;
    std::vector<CLI::Option *> options;  // one per table entry
};

BuiltApp build(const ToolCommandLine &table) {
    BuiltApp built;
    built.app = std::make_unique<CLI::App>(table.description, table.tool);
    CLI::App &app = *built.app;
    app.footer(table.footer);
    app.allow_extras(true);  // unknown options and operands come back for our own message
    app.set_help_flag("-h,--help", "this text");
    app.set_version_flag("--version", Tool_Version(table.tool), "the tool's and the library's version");
    auto formatter = std::make_shared<ToolFormatter>(table.operands);
    formatter->column_width(kHelpColumn);
    app.formatter(formatter);
    for (const ToolOption &o : table.options) {
        CLI::Option *option = nullptr;
        // An entry without a value syntax becomes a flag. Forms such as "--quiet=false" are
        // refused, since apply gets only "" and could not tell them from a plain "--quiet".
        if (o.value.empty()) {
            option = app.add_flag(o.names, o.help)->disable_flag_override();
        } else {
            // Each occurrence takes exactly one word, so a following operand is not swallowed.
            // TakeAll keeps the values of a repeated option, which Tool_Parse needs to apply them
            // one by one.
            option = app.add_option(o.names, o.help)
                         ->type_name(o.value)
                         ->expected(1)
                         ->allow_extra_args(false)
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        }
        built.options.push_back(option->group(o.group));
    }
    return built;
}

std::string firstName(const std::string &names) {
    return names.substr(0, names.find(','));
}

// CLI11's "--fps: 1 required N missing" or "quiet was given a disallowed flag override" in the
// tool's words.
std::string mismatch(const ToolCommandLine &table, const std::string &what) {
    for (const ToolOption &o : table.options) {
        const std::string name = firstName(o.names);
        // The colon is part of the comparison so that "--fps" does not match a message about a
        // longer name such as "--fps-max".
        if (what.compare(0, name.size() + 1, name + ":") == 0 && !o.value.empty()) {
            return name + " needs a value (" + name + " " + o.value + ")";
        }
        // For a flag, CLI11's text starts with the name without its two dashes, hence the cut of
        // 2. A message that fits no entry is returned unchanged.
        if (o.value.empty() && what.compare(0, name.size() - 2, name.substr(2)) == 0 &&
            what.find("flag override") != std::string::npos) {
            return "option '" + name + "' takes no value";
        }
    }
    return what;
}

}  // namespace

ToolParse Tool_Parse(const ToolCommandLine &table, int argc, char **argv, std::vector<std::string> &operands,
                     std::string &error) {
    operands.clear();
    BuiltApp built = build(table);
    try {
        // Help and version requests arrive as exceptions too. The three special types derive from
        // ParseError, so its handler has to stay last or it would catch them all.
        built.app->parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        return ToolParse::kHelp;
    } catch (const CLI::CallForVersion &) {
        return ToolParse::kVersion;
    } catch (const CLI::ArgumentMismatch &e) {
        error = mismatch(table, e.what());
        return ToolParse::kError;
    } catch (const CLI::ParseError &e) {
        error = e.what();
        return ToolParse::kError;
    }
    for (const std::string &rest : built.app->remaining()) {
        // A lone "-" counts as an operand; anything longer that starts with a dash is an option
        // the table does not have.
        const bool option = rest.size() > 1 && rest[0] == '-';
        if (option || table.operands.empty()) {
            error = "unknown argument " + Json_Quote(rest) + " (" + table.tool + " --help lists the options)";
            return ToolParse::kError;
        }
        operands.push_back(rest);
    }
    // Values in command-line order (a source's place in the list is its layer and its input
    // number; "--record F --no-record" ends with no recording), the table's early options first.
    std::vector<size_t> taken(table.options.size(), 0);
    // Takes the next unused value of option i. For "--in a --in b" results() holds both; the first
    // call reads index 0, the second index 1. A flag has no value to look up and gets "".
    auto applyNext = [&](size_t i) {
        const ToolOption &o = table.options[i];
        const std::string value = o.value.empty() ? std::string() : built.options[i]->results()[taken[i]];
        ++taken[i];
        return o.apply(value, error);
    };
    // parse_order lists an option once per occurrence, so each pass sees repeats in the order
    // typed. The pass for early options leaves the others' counters untouched.
    for (const bool early : {true, false}) {
        for (const CLI::Option *given : built.app->parse_order()) {
            const auto at = std::find(built.options.begin(), built.options.end(), given);
            if (at == built.options.end()) {
                continue;
            }
            const size_t i = static_cast<size_t>(at - built.options.begin());
            // The first failure ends the parse; options applied before it have already taken
            // effect.
            if (table.options[i].early == early && !applyNext(i)) {
                return ToolParse::kError;
            }
        }
    }
    return ToolParse::kRun;
}

std::string Tool_Help(const ToolCommandLine &table) {
    return build(table).app->help();
}

std::string Tool_Version(const std::string &tool) {
    // TAVO_VERSION must be a string literal, since it is joined to its neighbours at compile time.
    return tool + " " TAVO_VERSION " (libtavo " TAVO_VERSION ")";
}

bool Tool_ParseInt(const std::string &text, long lo, long hi, int32_t &value) {
    // 11 characters are enough for "-2147483648". The character check refuses the leading spaces
    // and plus sign that strtol would accept.
    if (text.empty() || text.size() > 11 || text.find_first_not_of("-0123456789") != std::string::npos) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The end check catches a dash out of place: "1-2" stops at the second character and "-"
    // converts nothing. The caller's lo and hi must lie within int32_t, as the cast below relies
    // on them.
    if (*end != '\0' || errno != 0 || parsed < lo || parsed > hi) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

bool Tool_ParseDecimal(const std::string &text, double lo, double hi, double &value) {
    // Digits, then a point and digits if wanted: no sign, exponent, hexadecimal or "inf".
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    // A number without a point gets the fraction "0" so that it passes the same check. "2." and
    // ".5" are both refused, because each leaves one side empty.
    const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
    const auto digits = [](const std::string &s) {
        return !s.empty() && s.size() <= 12 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(whole) || !digits(fraction)) {
        return false;
    }
    const double parsed = std::strtod(text.c_str(), nullptr);
    if (!(parsed >= lo && parsed <= hi)) {
        return false;
    }
    value = parsed;
    return true;
}

/*
 * Runs a logbook command by comparing its name with the known ones in turn and calling the
 * matching operation on the logbooks object. Results come back as JSON, with null for a command
 * that has nothing to report, and string arguments are checked before the operation that needs
 * them starts.
 */
#include "desktop/shell_commands.h"

#include "json/error.h"
#include "json/writer.h"

namespace vantrel::desktop {
namespace {

// The shell's refusal of a missing or mistyped string argument.
std::string string_arg(const json::Value& args, const std::string& command, const char* key) {
    // Arguments that are not an object are reported as a missing key.
    const json::Value* v = args.is_object() ? args.find(key) : nullptr;
    if (!v) {
        throw Error("invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
                    " missing required key " + key);
    }
    if (!v->is_string()) {
        throw Error("invalid args `" + std::string(key) + "` for command `" + command +
                    "`: invalid type: " + json::compact(*v) + ", expected a string");
    }
    return v->str;
}

}  // namespace

json::Value logbook_command(logbooks::Logbooks& logbooks, const std::string& command, const json::Value& args) {
    if (command == "logbooks") return logbooks::to_value(logbooks.list_logbooks());
    if (command == "add_logbook") return json::Value::string(logbooks.create_logbook());
    if (command == "switch_logbook") {
        logbooks.activate_logbook(string_arg(args, command, "id"));
        return json::Value::null();
    }
    if (command == "logbook_removal")
        return logbooks::to_value(logbooks.logbook_removal_summary(string_arg(args, command, "id")));
    if (command == "delete_logbook") {
        // Read in a statement of its own, so that id is checked before name; when both are missing
        // the error names id.
        const std::string id = string_arg(args, command, "id");
        logbooks.remove_logbook(id, string_arg(args, command, "name"));
        return json::Value::null();
    }
    throw Error("command " + command + " not found");
}

}  // namespace vantrel::desktop

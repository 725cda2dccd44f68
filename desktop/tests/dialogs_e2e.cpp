// The file commands with the real GTK dialogs, for dialogs_e2e.sh: a main window, the native
// dialogs transient for it, and the commands run one by one on a worker thread, each reply
// printed as one JSON line. The script answers every dialog through GTK with xdotool.
//
//   shell_dialogs_e2e <data folder> <commands file> <record file>
//
// A commands line is "<command> <arguments as JSON>".
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "crypto/memory_storage.h"
#include "gtk_dialogs.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "logbooks/logbooks.h"
#include "logbooks/store_access.h"
#include "programs/registry.h"
#include "requests/request_run.h"
#include "requests/shell_commands.h"
#include "ui_thread.h"

using namespace vantrel;

using desktop::post_to_ui;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    desktop::claim_ui_thread();
    if (!gtk_init_check(nullptr, nullptr)) return 77;
    set_interface_language(Language::Polish);
    auto logbooks = logbooks::open_logbooks(argv[1], std::make_shared<crypto::MemoryStorage>(), requests::request_port());
    // A founded collection, so that the recovery kit can be written.
    requests::desktop_request(*logbooks, json::parse_value(R"({"request":{"command":"init","name":"PC","join_device":false}})"));
    // A program "SP.award_1" signed here: the command list names it "@signed_program@", and the
    // script compares the saved file with the copy in the data folder.
    std::string signed_program;
    {
        store::Store store = logbooks::open_logbook_store(*logbooks->active_logbook());
        signed_program = programs::sign_program(store,
                                                "format: corbisk/2\nid: SP.award_1\nname: Award\nversion: 1\nrole: "
                                                "hunter\nscoring:\n  points: 1\n  unique_by: [remote_call]\n"
                                                "requirements:\n  minimum_score: 1\n  required_calls: []\n");
    }
    std::ofstream(std::string(argv[1]) + "/signed-program.json", std::ios::binary) << signed_program;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "vantrel-dialogs");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_widget_show_all(window);
    // As the shell has them: each starts in the folder its kind of file was last used in.
    auto native = std::make_unique<desktop::GtkFileDialogs>(
        post_to_ui, [window] { return GTK_WINDOW(window); }, argv[3]);
    desktop::GtkFileDialogs& gtk_dialogs = *native;
    requests::FolderDialogs dialogs(std::string(argv[1]) + "/" + requests::kDialogFoldersFile, std::move(native));

    const std::string commands = argv[2];
    std::thread worker([&] {
        std::ifstream in(commands);
        for (std::string line; std::getline(in, line);) {
            const size_t space = line.find(' ');
            const std::string command = line.substr(0, space);
            json::Value args = space == std::string::npos ? json::Value::object() : json::parse_value(line.substr(space + 1));
            if (json::Value* text = args.find("text"); text && text->str == "@signed_program@") text->str = signed_program;
            json::Value out = json::Value::object();
            out.add("command", json::Value::string(command));
            try {
                out.add("reply", requests::file_command(*logbooks, command, args, dialogs));
            } catch (const Error& e) {
                out.add("error", json::Value::string(e.what()));
            }
            std::printf("%s\n", json::compact(out).c_str());
            std::fflush(stdout);
        }
        post_to_ui([] { gtk_main_quit(); });
    });
    gtk_main();
    gtk_dialogs.close_all();
    worker.join();
    logbooks->shutdown_logbooks();
    return 0;
}

#pragma once
// The native file dialogs as the shell's file commands see them: what a dialog shows, what the
// user answered, and the interface behind which the GTK shell, the answer file of tests and the
// recorder stand. Header-only apart from the answer file and the recorder, so the shell's core
// can name the types without linking the backend.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::desktop {

enum class DialogKind { SaveFile, ChooseFolder, OpenFile };

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot, one pattern each
};

struct DialogRequest {
    DialogKind kind = DialogKind::SaveFile;
    std::optional<DialogFilter> filter;
    std::optional<std::string> suggested_name;
    // The saves that replace a file ask before replacing one; the others never overwrite.
    bool confirm_overwrite = false;
};

struct DialogAnswer {
    enum class Outcome { Cancelled, Chosen, NotLocal };
    Outcome outcome = Outcome::Cancelled;
    std::string path;  // the chosen local path, bytes as the file system has them
    static DialogAnswer cancelled() { return {}; }
    static DialogAnswer chosen(std::string path) { return {Outcome::Chosen, std::move(path)}; }
    static DialogAnswer not_local() { return {Outcome::NotLocal, {}}; }
};

// Thrown by a dialog that could not be shown or answered (the shell is ending): the command then
// fails with its interrupted text.
class DialogLost : public std::runtime_error {
public:
    DialogLost() : std::runtime_error("the dialog was dropped without an answer") {}
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Blocks the calling worker thread until the user answers. Throws DialogLost.
    virtual DialogAnswer show(const DialogRequest& request) = 0;
};

// The test setting VANTREL_DIALOG_ANSWERS: each dialog takes the first line of the file (and
// removes it) instead of showing. A line is a path, bytes as written; "<scheme>://..." stands for
// an answer that is no local path; an empty line, or no line left, cancels.
class AnswerFileDialogs : public FileDialogs {
public:
    explicit AnswerFileDialogs(std::string path) : path_(std::move(path)) {}
    DialogAnswer show(const DialogRequest& request) override;

private:
    std::string path_;
};

// VANTREL_DIALOG_RECORD: appends one JSON line per dialog to the file,
// {"kind","filter","extensions","suggested","overwrite"}, then asks the inner dialogs.
class RecordingDialogs : public FileDialogs {
public:
    RecordingDialogs(std::string path, std::unique_ptr<FileDialogs> inner)
        : path_(std::move(path)), inner_(std::move(inner)) {}
    DialogAnswer show(const DialogRequest& request) override;

private:
    std::string path_;
    std::unique_ptr<FileDialogs> inner_;
};

// The record line of a dialog.
std::string dialog_record_line(const DialogRequest& request);

// `fallback` wrapped in the test settings of the environment: the answer file instead of it when
// VANTREL_DIALOG_ANSWERS is set, the recorder around it when VANTREL_DIALOG_RECORD is set.
std::unique_ptr<FileDialogs> dialogs_from_environment(std::unique_ptr<FileDialogs> fallback);

}  // namespace vantrel::desktop

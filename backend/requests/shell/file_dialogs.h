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

namespace vantrel::requests {

enum class DialogKind { SaveFile, ChooseFolder, OpenFile };

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot, one pattern each
};

// What a save does with a file already at the chosen name. Every save dialog checks.
enum class ExistingFile {
    Replace,  // the dialog asks before it is replaced
    Keep,     // it is never replaced: the dialog says so (`keep_text`) and asks for another name
};

struct DialogRequest {
    DialogKind kind = DialogKind::SaveFile;
    std::string title;  // what is being saved or opened
    // The kind of file ("adif", "recovery", ...): dialogs for one kind start where the last one
    // was answered (see FolderDialogs).
    std::string kind_of_file;
    std::optional<std::string> folder;  // where the dialog starts
    std::optional<DialogFilter> filter;
    std::optional<std::string> suggested_name;
    ExistingFile existing = ExistingFile::Replace;  // save dialogs only
    std::string keep_text;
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
// {"kind","title","folder","filter","extensions","suggested","overwrite"}, then asks the inner
// dialogs. "overwrite" is the question about an existing file: "ask" (replace it?), "refuse"
// (it is kept; choose another name) or null (open and folder dialogs).
class RecordingDialogs : public FileDialogs {
public:
    RecordingDialogs(std::string path, std::unique_ptr<FileDialogs> inner) : path_(std::move(path)), inner_(std::move(inner)) {}
    DialogAnswer show(const DialogRequest& request) override;

private:
    std::string path_;
    std::unique_ptr<FileDialogs> inner_;
};

// The record line of a dialog.
std::string dialog_record_line(const DialogRequest& request);
// Its "overwrite" member.
const char* overwrite_word(const DialogRequest& request);

// The folder each kind of file was last saved in or opened from, kept in a small file of the
// shell's own (beside ".window-state.json", never in a logbook). A kind not used yet starts in
// the operator's documents folder, else the home folder; the TQSL program where it is installed.
class DialogFolders {
public:
    explicit DialogFolders(std::string path) : path_(std::move(path)) {}
    std::string start(const std::string& kind_of_file) const;
    // After an answer: the folder that holds the chosen file, or the chosen folder itself.
    void chosen(const DialogRequest& request, const std::string& path);

private:
    std::string path_;
};

// Each dialog starts in the folder of its kind of file, and the folder of the answer is kept.
class FolderDialogs : public FileDialogs {
public:
    FolderDialogs(std::string folders_path, std::unique_ptr<FileDialogs> inner)
        : folders_(std::move(folders_path)), inner_(std::move(inner)) {}
    DialogAnswer show(const DialogRequest& request) override;

private:
    DialogFolders folders_;
    std::unique_ptr<FileDialogs> inner_;
};

// The name of the folders file in the data folder.
inline constexpr const char* kDialogFoldersFile = ".dialog-folders.json";

// `fallback` wrapped in the test settings of the environment: the answer file instead of it when
// VANTREL_DIALOG_ANSWERS is set, the recorder around it when VANTREL_DIALOG_RECORD is set.
std::unique_ptr<FileDialogs> dialogs_from_environment(std::unique_ptr<FileDialogs> fallback);

}  // namespace vantrel::requests

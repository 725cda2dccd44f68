#pragma once
// An import cut short by closing the window or a kill, told at the next start. A mark beside the
// logbook is written before the import's transaction and removed once the import's reply has
// been handed on in this run; the transaction itself records the mark's id, so a mark that an earlier run left
// behind says whether its import had committed (all of it added) or not (nothing of it added).
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/uuid.h"
#include "json/value.h"
#include "store/sqlite.h"

namespace vantrel::requests {

class ImportMark {
public:
    // Marks the import of `path`, bringing `contacts`, in the logbook folder `folder`. A mark
    // that cannot be written is let go: the import itself tells its own failure.
    ImportMark(std::filesystem::path folder, const std::string& path, uint64_t contacts);
    // The import ended in this run, whichever way: the mark goes once its reply is out.
    ~ImportMark();
    ImportMark(const ImportMark&) = delete;
    ImportMark& operator=(const ImportMark&) = delete;
    // Inside the import's transaction, before its commit.
    void record(store::Connection& connection) const;

private:
    std::filesystem::path file_;
    Uuid id_;
};

// The import an earlier run of the program left unfinished in this logbook, in the interface's
// language: {id, path, contacts, completed, text}; null when there is none.
json::Value interrupted_import(const std::filesystem::path& folder, store::Connection& connection);

}  // namespace vantrel::requests

#pragma once
// The interface language is the process's: a case that changes it keeps one of these, which puts
// back the language the case began in, so that the next case run in the same process reads its
// messages in its own.
#include "base/language.h"

namespace vantrel::requests {

class CaseLanguage {
public:
    CaseLanguage() : before_(interface_language()) {}
    explicit CaseLanguage(Language language) : CaseLanguage() { set_interface_language(language); }
    ~CaseLanguage() { set_interface_language(before_); }
    CaseLanguage(const CaseLanguage&) = delete;
    CaseLanguage& operator=(const CaseLanguage&) = delete;

private:
    Language before_;
};

}  // namespace vantrel::requests

// Files kept at a fixed place: their text, nothing when absent, and a refusal in the interface's
// language for whatever is no regular file of their size.
#include "base/kept_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/language.h"
#include "testing/temp_dir.h"

namespace vantrel {
namespace {

// Every case runs in both languages with a bound of 16 bytes. A case without a Polish reason
// expects no refusal, and its text then tells a file that was read from one that is absent.
TEST(KeptFile, GivesTheTextNothingOrARefusalInTheInterfacesLanguage) {
    testing::TempDir dir("vantrel-kept-file");
    std::ofstream(dir / "small", std::ios::binary) << "main";
    // One byte over the bound, the smallest size that must be refused.
    std::ofstream(dir / "large", std::ios::binary) << std::string(17, 'x');
    // Nothing ever writes to this pipe, so an open that waited for a writer would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link is followed and its target judged: the refusal speaks of a device, under the link's
    // own path.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");

    struct Case {
        std::filesystem::path path;
        std::optional<std::string> text;
        const char* polish;  // the refusal's reason, after "<path>: "
        const char* english;
    };
    const Case cases[] = {
        {dir / "small", "main", nullptr, nullptr},
        {dir / "absent", std::nullopt, nullptr, nullptr},
        {dir / "fifo", std::nullopt, "to potok (FIFO), a nie zwykły plik", "it is a pipe, not a regular file"},
        {dir / "zero", std::nullopt, "to urządzenie, a nie zwykły plik", "it is a device, not a regular file"},
        {dir.path, std::nullopt, "to folder, a nie zwykły plik", "it is a folder, not a regular file"},
        {dir / "large", std::nullopt, "plik ma 17 bajtów, więcej niż 16, które może mieć taki plik",
         "it is 17 bytes, more than the 16 such a file may hold"},
    };
    for (const Language language : {Language::Polish, Language::English}) {
        // Set before the read, because the refusal is built as finished text during the call and
        // does not change with the language afterwards.
        set_interface_language(language);
        for (const Case& c : cases) {
            const KeptFile got = read_kept_file(c.path, 16);
            EXPECT_EQ(got.text, c.text) << c.path;
            if (!c.polish) {
                EXPECT_EQ(got.refusal, std::nullopt) << c.path;
                continue;
            }
            // The whole refusal is compared, so the path, the separator and the reason must all
            // come out in one language.
            const std::string expected = language == Language::Polish ? "nie można odczytać " + c.path.string() + ": " + c.polish
                                                                      : "cannot read " + c.path.string() + ": " + c.english;
            EXPECT_EQ(got.refusal, expected);
        }
    }
    set_interface_language(Language::English);
}

}  // namespace
}  // namespace vantrel

// Fuzz target for the code-page decoder, the ADIF reader and the writer. The first byte picks
// how the rest is decoded (UTF-8 or one of the five code pages); the contacts the reader gives
// must write out as ADIF that splits into exactly one record per contact, whatever their texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adif/reader.h"
#include "adif/writer.h"
#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* labels[] = {"", "windows-1250", "iso-8859-2", "windows-1252", "windows-1257", "windows-1251"};
    const std::string_view label = labels[data[0] % 6];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    try {
        if (label.empty()) {
            if (!vantrel::json::valid_utf8(bytes)) return 0;
            text = std::string(bytes);
        } else {
            text = vantrel::adif::decode_adif_bytes(bytes, label);
            if (!vantrel::json::valid_utf8(text)) std::abort();
        }
    } catch (const vantrel::Error&) {
        return 0;
    }
    vantrel::adif::AdifRead read;
    try {
        read = vantrel::adif::read_adif(text, "SP9XYZ", data[0] & 0x80);
    } catch (const vantrel::Error&) {
        return 0;
    }
    const std::string written = vantrel::adif::write_adif(read.qsos, "20240101 000000");
    const vantrel::adif::AdifText again = vantrel::adif::split_adif(written);
    if (again.records.size() != read.qsos.size()) std::abort();
    for (size_t i = 0; i < read.qsos.size(); ++i)
        if (again.records[i].at("CALL") != read.qsos[i].call) std::abort();
    return 0;
}

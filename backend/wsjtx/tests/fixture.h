#pragma once
// The datagrams of one contact as WSJT-X 2.6.1 sent them (tests/fixtures/polish_contact.hex):
// its QSO Logged message, then its Logged ADIF text.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vantrel::wsjtx::testing {

inline std::vector<std::string> polish_contact() {
    std::ifstream in("backend/wsjtx/tests/fixtures/polish_contact.hex");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::string bytes;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes += static_cast<char>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16));
        out.push_back(std::move(bytes));
    }
    return out;
}

}  // namespace vantrel::wsjtx::testing

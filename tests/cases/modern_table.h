// The expected rows of the test mail's "modern" mailbox (modern.tsv, written
// by tests/servers/dovecot.py): six TAB-separated fields a message, a line
// break written as the two characters "\n" and a TAB as "\t".
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The rows of text, six fields each; none when any line has another count.
inline std::vector<std::vector<std::string>> ModernTableRows(const std::string &text)
{
    std::istringstream lines(text);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) {
            for (size_t at; (at = field.find("\\n")) != std::string::npos;)
                field.replace(at, 2, "\n");
            for (size_t at; (at = field.find("\\t")) != std::string::npos;)
                field.replace(at, 2, "\t");
            fields.push_back(field);
        }
        if (fields.size() != 6)
            return {};
        rows.push_back(fields);
    }
    return rows;
}

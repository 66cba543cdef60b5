#pragma once
// Runs a Python checker of table rows over one JSON input file and returns what it printed. Before
// the checker's own lines it defines:
//   data              the input, read as JSON
//   fnv(fields)       the row fingerprint of a list of texts, in hexadecimal: FNV-1a over each field's
//                     UTF-8 bytes and a 0x1F after each (checked against the published vectors first)
//   seconds(text, d)  a wire date ("…Z") as Python's repr() of its seconds since the epoch; its fraction
//                     must have d digits (0: none), or when d is None three or none

#include "Support/ChildProcess.hpp"

#include <string>
#include <string_view>

namespace scrivet::test {

inline std::string runRowChecker(std::string_view checker, std::string_view input) {
    static constexpr std::string_view definitions = R"(
import calendar, json, sys
def fnv1a(data, state=0xcbf29ce484222325):
    for b in data:
        state = ((state ^ b) * 0x100000001b3) % 2**64
    return state
assert fnv1a(b"") == 0xcbf29ce484222325
assert fnv1a(b"a") == 0xaf63dc4c8601ec8c
assert fnv1a(b"foobar") == 0x85944171f73967e8
def fnv(fields):
    state = 0xcbf29ce484222325
    for f in fields:
        state = fnv1a(f.encode('utf-8') + b"\x1f", state)
    return format(state, 'x')
def seconds(text, digits=None):
    assert text.endswith('Z'), text
    whole, _, fraction = text[:-1].partition('.')
    if digits is None:
        assert len(fraction) in (0, 3), text
    else:
        assert len(fraction) == digits, text
    base = calendar.timegm(tuple(int(x) for x in whole.replace('T', '-').replace(':', '-').split('-')) + (0, 0, 0))
    return repr(float(base) + int(fraction or '0') / 1000.0)
data = json.load(open(sys.argv[1], encoding='utf-8'))
)";
    return testsupport::runPythonChecker(std::string(definitions) + std::string(checker), input);
}

} // namespace scrivet::test

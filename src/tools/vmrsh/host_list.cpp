#include "host_list.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <utility>

namespace hostlist {
namespace {

// Longer numbers could overflow, and no rack is numbered so.
constexpr std::size_t kMaxDigits = 9;

// Says the limit, so that a user who means it knows where it lies.
const char* TooManyHosts(bool range) {
    static const std::string rangeText = "range names more than " + std::to_string(kMaxHosts) + " hosts, the limit of a list";
    static const std::string listText = "list names more than " + std::to_string(kMaxHosts) + " hosts, the limit of a list";
    return range ? rangeText.c_str() : listText.c_str();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters no host name has, and which would make the list ambiguous.
bool IsForbidden(char c) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and count
    // as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7f;
}

std::string Padded(std::uint32_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    // Only ever lengthens: 7 at width 2 becomes "07", while 100 at width 2 stays "100", so a range
    // may outgrow the width of its start.
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

struct Fault {
    std::size_t at;  // 0-based
    const char* what;
};

// One bracket's numbers, "01-04,7", each already written at its width.
class RangeReader {
public:
    RangeReader(std::string_view text, std::size_t offset) : text_(text), offset_(offset) {}

    bool Read(std::vector<std::string>& values, Fault& fault) {
        std::size_t i = 0;
        for (;;) {
            std::uint32_t low = 0;
            std::size_t lowDigits = 0;
            const std::size_t lowBegin = i;
            if (!Number(i, low, lowDigits, fault)) {
                return false;
            }
            std::uint32_t high = low;
            if (i < text_.size() && text_[i] == '-') {
                ++i;
                std::size_t highDigits = 0;
                if (!Number(i, high, highDigits, fault)) {
                    return false;
                }
                if (high < low) {
                    fault = {offset_ + i - highDigits, "range ends below its start"};
                    return false;
                }
            }
            // "01-10" keeps the width of its start; "1-10" has none.
            const std::size_t padTo = lowDigits > 1 && text_[lowBegin] == '0' ? lowDigits : 0;
            if (high - low >= kMaxHosts || values.size() + (high - low) >= kMaxHosts) {
                fault = {offset_ + lowBegin, TooManyHosts(true)};
                return false;
            }
            for (std::uint32_t v = low;; ++v) {
                values.push_back(Padded(v, padTo));
                if (v == high) {
                    break;
                }
            }
            if (i == text_.size()) {
                return true;
            }
            if (text_[i] != ',') {
                fault = {offset_ + i, "expected ',', '-' or ']' in a range"};
                return false;
            }
            ++i;
        }
    }

private:
    // Leaves `i` at the first character that is not a digit, and gives the digit count because the
    // caller needs it for the padding and for fault positions.
    bool Number(std::size_t& i, std::uint32_t& value, std::size_t& digits, Fault& fault) {
        const std::size_t begin = i;
        while (i < text_.size() && IsDigit(text_[i])) {
            ++i;
        }
        digits = i - begin;
        if (digits == 0) {
            fault = {offset_ + begin, "expected a number in a range"};
            return false;
        }
        // Nine digits reach at most 999999999, which fits 32 bits, so the sum below cannot wrap.
        // Leading zeros count towards the nine.
        if (digits > kMaxDigits) {
            fault = {offset_ + begin, "number in a range has more than 9 digits"};
            return false;
        }
        value = 0;
        for (std::size_t k = begin; k < i; ++k) {
            value = value * 10 + static_cast<std::uint32_t>(text_[k] - '0');
        }
        return true;
    }

    std::string_view text_;
    std::size_t offset_;
};

// One element between top-level commas: text with any number of brackets.
bool ExpandElement(std::string_view text, std::size_t offset, std::vector<std::string>& out, Fault& fault) {
    if (text.empty()) {
        fault = {offset, "empty host name"};
        return false;
    }
    std::vector<std::string> names{std::string()};
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ']') {
            fault = {offset + i, "']' without '['"};
            return false;
        }
        if (c != '[') {
            if (IsForbidden(c)) {
                fault = {offset + i, "space or control character in a host name"};
                return false;
            }
            for (auto& name : names) {
                name += c;
            }
            ++i;
            continue;
        }
        const std::size_t close = text.find(']', i + 1);
        const std::size_t nested = text.find('[', i + 1);
        if (close == std::string_view::npos) {
            fault = {offset + i, "'[' without ']'"};
            return false;
        }
        if (nested < close) {
            fault = {offset + nested, "'[' inside a range"};
            return false;
        }
        std::vector<std::string> values;
        RangeReader reader(text.substr(i + 1, close - i - 1), offset + i + 1);
        if (!reader.Read(values, fault)) {
            return false;
        }
        if (names.size() * values.size() > kMaxHosts) {
            fault = {offset + i, TooManyHosts(false)};
            return false;
        }
        std::vector<std::string> product;
        product.reserve(names.size() * values.size());
        for (const auto& name : names) {
            for (const auto& value : values) {
                product.push_back(name + value);
            }
        }
        names = std::move(product);
        i = close + 1;
    }
    out.insert(out.end(), names.begin(), names.end());
    return true;
}

// Splitting at commas outside brackets; a bracket left open is reported by
// the element that holds it.
bool Expand(std::string_view text, std::size_t offset, std::vector<std::string>& out, Fault& fault) {
    std::size_t begin = 0;
    int depth = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            if (text[i] == '[') {
                ++depth;
            } else if (text[i] == ']') {
                depth = depth > 0 ? depth - 1 : 0;
            }
            if (text[i] != ',' || depth > 0) {
                continue;
            }
        }
        if (!ExpandElement(text.substr(begin, i - begin), offset + begin, out, fault)) {
            return false;
        }
        if (out.size() > kMaxHosts) {
            fault = {offset + begin, TooManyHosts(false)};
            return false;
        }
        begin = i + 1;
    }
    return true;
}

void Report(const Fault& fault, ListFault& out) {
    out.position = fault.at + 1;
    out.what = fault.what;
}

// A name split around its last run of digits: "rack1-n07.lan" is
// ("rack1-n", "07", ".lan").
struct Stem {
    std::string prefix;
    std::string digits;
    std::string suffix;
};

bool SplitLastNumber(const std::string& name, Stem& stem) {
    std::size_t end = name.size();
    while (end > 0 && !IsDigit(name[end - 1])) {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && IsDigit(name[begin - 1])) {
        --begin;
    }
    // Refuses names without a digit and numbers beyond nine digits, which the reader would not
    // accept in a bracket; CompactHostList writes such names out as they are.
    if (begin == end || end - begin > kMaxDigits) {
        return false;
    }
    stem = {name.substr(0, begin), name.substr(begin, end - begin), name.substr(end)};
    return true;
}

// The width a number is written at when it starts a range: its length when
// it has a leading zero, none otherwise.
std::size_t WidthOf(const std::string& digits) { return digits.size() > 1 && digits[0] == '0' ? digits.size() : 0; }

// Folds numbers written as `digits` (ascending by value) into "a-b,c".
std::string FoldNumbers(std::vector<std::string> numbers) {
    // Equal values of different width are different names, so the shorter comes first: "1" before
    // "01".
    std::sort(numbers.begin(), numbers.end(), [](const std::string& a, const std::string& b) {
        const auto va = std::stoul(a), vb = std::stoul(b);
        return va != vb ? va < vb : a.size() < b.size();
    });
    std::string out;
    std::size_t i = 0;
    while (i < numbers.size()) {
        const std::size_t width = WidthOf(numbers[i]);
        // The run covers i to j. Comparing text, not value, keeps widths apart: "09", "10", "11"
        // fold into "09-11" because 9 + 1 at width 2 is "10", but "1", "02" stay separate because
        // "2" was expected.
        std::size_t j = i;
        // Extend while the next number is the next value at this run's width.
        while (j + 1 < numbers.size() && numbers[j + 1] == Padded(static_cast<std::uint32_t>(std::stoul(numbers[j]) + 1), width)) {
            ++j;
        }
        if (!out.empty()) {
            out += ',';
        }
        out += numbers[i];
        if (j > i) {
            out += '-';
            out += numbers[j];
        }
        i = j + 1;
    }
    return out;
}

bool NeedsNoBracket(const std::string& name) {
    return name.find_first_of(",[]") == std::string::npos;
}

}  // namespace

bool ExpandHostList(std::string_view text, std::vector<std::string>& hosts, ListFault& fault) {
    std::vector<std::string> names;
    Fault found{};
    if (!Expand(text, 0, names, found)) {
        Report(found, fault);
        return false;
    }
    hosts.insert(hosts.end(), names.begin(), names.end());
    return true;
}

bool ExpandHostFile(std::string_view text, std::vector<std::string>& hosts, ListFault& fault, std::size_t& line) {
    std::vector<std::string> names;
    std::size_t begin = 0;
    line = 0;
    while (begin < text.size()) {
        ++line;
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view content = text.substr(begin, end - begin);
        content = content.substr(0, content.find('#'));
        std::size_t first = 0;
        while (first < content.size() && (content[first] == ' ' || content[first] == '\t')) {
            ++first;
        }
        std::size_t last = content.size();
        while (last > first && (content[last - 1] == ' ' || content[last - 1] == '\t' || content[last - 1] == '\r')) {
            --last;
        }
        if (last > first) {
            Fault found{};
            if (!Expand(content.substr(first, last - first), begin + first, names, found)) {
                Report(found, fault);
                return false;
            }
            if (names.size() > kMaxHosts) {
                Report({begin + first, TooManyHosts(false)}, fault);
                return false;
            }
        }
        begin = end + 1;
    }
    hosts.insert(hosts.end(), names.begin(), names.end());
    return true;
}

std::vector<std::string> SelectHosts(const std::vector<std::string>& included,
                                     const std::vector<std::string>& excluded) {
    // Seeding the set with the excluded names lets one insert reject both those and repeats: a, b,
    // a, c without b gives a, c. Names are compared exactly, so excluding "node1" leaves "node01"
    // in.
    std::unordered_set<std::string> seen(excluded.begin(), excluded.end());
    std::vector<std::string> selected;
    selected.reserve(included.size());
    for (const auto& name : included) {
        if (seen.insert(name).second) {
            selected.push_back(name);
        }
    }
    return selected;
}

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && IsDigit(a[endA])) ++endA;
            while (endB < b.size() && IsDigit(b[endB])) ++endB;
            // Leading zeros aside, the longer run is the larger number.
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::string_view numberA(a.data() + startA, endA - startA);
            const std::string_view numberB(b.data() + startB, endB - startB);
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            if (endA - i != endB - j) {
                return endA - i < endB - j;  // "n01" after "n1": the wider form second
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::string CompactHostList(const std::vector<std::string>& hosts) {
    // Groups keyed by prefix and suffix, in the order of their first name.
    std::vector<std::pair<std::string, std::string>> order;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> numbers;
    std::string out;
    std::vector<std::string> parts;  // one per group or name without a number
    // Index into `parts` of each group. The slot is reserved empty at the group's first name and
    // filled in once all its numbers are known, so "b1", "a", "b2" comes out as "b[1-2],a".
    std::map<std::pair<std::string, std::string>, std::size_t> partOf;
    for (const auto& name : hosts) {
        Stem stem;
        if (!NeedsNoBracket(name) || !SplitLastNumber(name, stem)) {
            parts.push_back(name);
            continue;
        }
        auto key = std::make_pair(stem.prefix, stem.suffix);
        auto found = partOf.find(key);
        if (found == partOf.end()) {
            partOf.emplace(key, parts.size());
            parts.emplace_back();
            order.push_back(key);
        }
        numbers[key].push_back(stem.digits);
    }
    for (const auto& key : order) {
        auto& list = numbers[key];
        // Sorted as text only to bring equal strings together for unique, which removes neighbours
        // alone.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());  // FoldNumbers orders by value
        if (list.size() == 1) {
            // A single number needs no bracket and gives back the name as it was.
            parts[partOf[key]] = key.first + list[0] + key.second;
        } else {
            parts[partOf[key]] = key.first + "[" + FoldNumbers(list) + "]" + key.second;
        }
    }
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += ',';
        }
        out += part;
    }
    return out;
}

}  // namespace hostlist

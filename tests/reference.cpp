// The reference model of cutting and filtering: see reference.h.
#include "reference.h"

#include <string>

#include "filter.h"

static bool IsEnd(char c) { return c == '\r' || c == '\n'; }

std::vector<ReferenceRecord> ReferenceCut(const std::string& input)
{
    std::vector<ReferenceRecord> records;
    size_t i = 0;
    while (i < input.size()) {
        size_t textEnd = i;
        while (textEnd < input.size() && !IsEnd(input[textEnd]))
            textEnd++;
        size_t end = textEnd;
        while (end < input.size() && IsEnd(input[end]))
            end++;
        records.push_back({input.substr(i, textEnd - i), input.substr(i, end - i)});
        i = end;
    }
    return records;
}

// One function per rule of the engine's list, each written from the rule's
// definition alone.
static bool ReferenceAllowed(const FilterSettings& f, const std::string& text)
{
    for (unsigned char b : text) {
        if (f.asciiRange && b <= 0x7F)
            continue;
        bool member = false;
        for (uint32_t k = 0; k < f.allowedCount; k++)
            member = member || f.allowedSet[k] == b;
        if (!member)
            return false;
    }
    return true;
}

static bool ReferenceSubstring(const FilterSettings& f, const std::string& text)
{
    std::string searched = text.substr(0, text.find('\0'));
    std::string pattern = f.substring;
    if (f.caseInsensitive) {
        // ASCII letters only: every other byte stays as it is.
        for (std::string* s : {&searched, &pattern})
            for (char& c : *s)
                if (c >= 'A' && c <= 'Z')
                    c = (char)(c - 'A' + 'a');
    }
    return searched.find(pattern) != std::string::npos;
}

static bool ReferenceLength(const FilterSettings& f, const std::string& text)
{
    if (f.minLength && text.size() < f.minLength)
        return false;
    if (f.maxLength && text.size() > f.maxLength)
        return false;
    return true;
}

// The regular expressions of the tests' patterns (literals, \xHH, ".",
// classes with ranges and "^", groups, "|", "*", "+", "?", "^" and "$"),
// matched by a plain Thompson simulation over the text's characters: in
// UTF-8 a lead byte and its continuation bytes are one character and any
// other byte a character that nothing matches; in bytes mode each byte is
// one. As RE2's, the whole ranges of "." and of a negated class take a
// lead byte's sequence even where it is overlong, a surrogate or past
// U+10FFFF, which no literal names (Loose). Case folding knows the few
// characters the tests' patterns hold.
namespace {

const int32_t NoCharacter = -1;
const int32_t Loose = 0x7FFFFFFF;

std::vector<int32_t> Characters(const std::string& text, bool bytes)
{
    std::vector<int32_t> out;
    const unsigned char* p = (const unsigned char*)text.data();
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        if (bytes || b < 0x80) {
            out.push_back(b);
            i++;
            continue;
        }
        size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        int32_t c = length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        bool good = length != 0 && i + length <= n;
        for (size_t k = 1; good && k < length; k++) {
            good = (p[i + k] & 0xC0) == 0x80;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        if (!good) {
            out.push_back(NoCharacter);
            i++;
            continue;
        }
        const bool shortest = !(length == 3 && c < 0x800) && !(length == 4 && c < 0x10000);
        out.push_back(shortest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) ? c : Loose);
        i += length;
    }
    return out;
}

// The characters that fold to c (c itself not listed).
std::vector<int32_t> Folds(int32_t c)
{
    if (c == 'k' || c == 'K')
        return {c ^ 0x20, 0x212A};
    if (c == 's' || c == 'S')
        return {c ^ 0x20, 0x17F};
    if (c == 0xC5 || c == 0xE5)
        return {c ^ 0x20, 0x212B}; // and the Angstrom sign
    if (c == 0x212B)
        return {0xC5, 0xE5};
    if (c == 0x212A)
        return {'k', 'K'};
    if (c == 0x17F)
        return {'s', 'S'};
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return {c ^ 0x20};
    // The Latin-1 letters with two cases, but for U+00FF, whose capital
    // lies outside.
    if (c >= 0xC0 && c <= 0xFE && c != 0xD7 && c != 0xF7 && c != 0xDF)
        return {c ^ 0x20};
    return {};
}

struct CharacterSet {
    bool negated = false;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    bool Has(int32_t c) const
    {
        for (const auto& r : ranges)
            if (c >= r.first && c <= r.second)
                return true;
        return false;
    }
    bool Matches(int32_t c, bool fold) const
    {
        if (c == NoCharacter)
            return false;
        bool in = Has(c);
        if (fold)
            for (int32_t v : Folds(c))
                in = in || Has(v);
        return in != negated;
    }
};

struct Node {
    enum Kind { Set, Begin, End, Concat, Alternate, Star, Plus, Quest } kind;
    CharacterSet set;
    std::vector<Node> kids;
};

struct Parser {
    const std::string& p;
    size_t at = 0;
    bool More() const { return at < p.size(); }
    int32_t Escaped()
    {
        // "\xHH", \t \r \n, or the byte after the backslash as itself.
        char c = p[at++];
        if (c == 't' || c == 'r' || c == 'n')
            return c == 't' ? '\t' : c == 'r' ? '\r' : '\n';
        if (c == 'x' && at + 2 <= p.size()) {
            int32_t v = (int32_t)std::stoul(p.substr(at, 2), nullptr, 16);
            at += 2;
            return v;
        }
        return (unsigned char)c;
    }
    int32_t Literal()
    {
        unsigned char c = (unsigned char)p[at++];
        return c == '\\' ? Escaped() : c;
    }
    Node Alternation()
    {
        Node first = Concatenation();
        if (!More() || p[at] != '|')
            return first;
        Node alt{Node::Alternate, {}, {first}};
        while (More() && p[at] == '|') {
            at++;
            alt.kids.push_back(Concatenation());
        }
        return alt;
    }
    Node Concatenation()
    {
        Node cat{Node::Concat, {}, {}};
        while (More() && p[at] != '|' && p[at] != ')') {
            Node atom = Atom();
            while (More() && (p[at] == '*' || p[at] == '+' || p[at] == '?')) {
                Node::Kind k = p[at] == '*' ? Node::Star : p[at] == '+' ? Node::Plus : Node::Quest;
                at++;
                atom = Node{k, {}, {atom}};
            }
            cat.kids.push_back(atom);
        }
        return cat;
    }
    Node Atom()
    {
        char c = p[at];
        if (c == '(') {
            at++;
            Node inner = Alternation();
            at++; // ')'
            return inner;
        }
        if (c == '^' || c == '$') {
            at++;
            return Node{c == '^' ? Node::Begin : Node::End, {}, {}};
        }
        Node set{Node::Set, {}, {}};
        if (c == '.') {
            at++;
            set.set.negated = true;
            set.set.ranges.push_back({'\n', '\n'});
            return set;
        }
        if (c == '[') {
            at++;
            if (p[at] == '^') {
                set.set.negated = true;
                at++;
            }
            while (p[at] != ']') {
                int32_t low = Literal(), high = low;
                if (p[at] == '-' && p[at + 1] != ']') {
                    at++;
                    high = Literal();
                }
                set.set.ranges.push_back({low, high});
            }
            at++;
            if (set.set.negated)
                set.set.ranges.push_back({'\n', '\n'}); // RE2's classes never match a newline either
            return set;
        }
        int32_t v = Literal();
        set.set.ranges.push_back({v, v});
        return set;
    }
};

struct State {
    enum Op { Character, Split, Begin, End, Match } op;
    CharacterSet set;
    int out = -1, out1 = -1;
};

struct Automaton {
    std::vector<State> states;
    int Add(State s)
    {
        states.push_back(s);
        return (int)states.size() - 1;
    }
    // The states of node, leading to next; their start.
    int Build(const Node& n, int next)
    {
        switch (n.kind) {
        case Node::Set: {
            State s{State::Character, n.set};
            s.out = next;
            return Add(s);
        }
        case Node::Begin:
        case Node::End: {
            State s{n.kind == Node::Begin ? State::Begin : State::End, {}};
            s.out = next;
            return Add(s);
        }
        case Node::Concat:
            for (size_t i = n.kids.size(); i-- > 0;)
                next = Build(n.kids[i], next);
            return next;
        case Node::Alternate: {
            int start = Build(n.kids.back(), next);
            for (size_t i = n.kids.size() - 1; i-- > 0;) {
                State s{State::Split, {}};
                s.out = Build(n.kids[i], next);
                s.out1 = start;
                start = Add(s);
            }
            return start;
        }
        case Node::Star:
        case Node::Plus: {
            State loop{State::Split, {}};
            loop.out1 = next;
            int at = Add(loop);
            int body = Build(n.kids[0], at);
            states[(size_t)at].out = body;
            return n.kind == Node::Star ? at : body;
        }
        case Node::Quest: {
            State s{State::Split, {}};
            s.out = Build(n.kids[0], next);
            s.out1 = next;
            return Add(s);
        }
        }
        return next;
    }
};

void Close(const Automaton& a, int s, size_t at, size_t n, std::vector<char>& in, std::vector<int>& list)
{
    if (s < 0 || in[(size_t)s])
        return;
    in[(size_t)s] = 1;
    const State& st = a.states[(size_t)s];
    switch (st.op) {
    case State::Split:
        Close(a, st.out, at, n, in, list);
        Close(a, st.out1, at, n, in, list);
        return;
    case State::Begin:
        if (at == 0)
            Close(a, st.out, at, n, in, list);
        return;
    case State::End:
        if (at == n)
            Close(a, st.out, at, n, in, list);
        return;
    default:
        list.push_back(s);
    }
}

bool ReferenceRegexMatches(const std::string& pattern, bool fold, bool bytes, const std::string& text)
{
    Parser parser{pattern};
    Node root = parser.Alternation();
    Automaton a;
    int match = a.Add(State{State::Match, {}});
    int start = a.Build(root, match);
    std::vector<int32_t> chars = Characters(text, bytes);
    const size_t n = chars.size();
    std::vector<int> current;
    for (size_t at = 0;; at++) {
        // A match may start at every character (the search is unanchored).
        std::vector<char> in(a.states.size(), 0);
        std::vector<int> list;
        for (int s : current)
            Close(a, s, at, n, in, list);
        Close(a, start, at, n, in, list);
        for (int s : list)
            if (a.states[(size_t)s].op == State::Match)
                return true;
        if (at == n)
            return false;
        current.clear();
        for (int s : list)
            if (a.states[(size_t)s].op == State::Character && a.states[(size_t)s].set.Matches(chars[at], fold))
                current.push_back(a.states[(size_t)s].out);
    }
}

// Whether the text holds the string, character by character: a text's
// character that nothing matches (a byte that is no UTF-8) matches no
// character of the string either.
bool HoldsString(const std::vector<int32_t>& text, const std::vector<int32_t>& string, bool fold)
{
    for (size_t start = 0; start + string.size() <= text.size(); start++) {
        size_t k = 0;
        for (; k < string.size(); k++) {
            int32_t c = text[start + k], s = string[k];
            bool same = c != NoCharacter && c == s;
            if (fold && !same)
                for (int32_t v : Folds(s))
                    same = same || v == c;
            if (!same)
                break;
        }
        if (k == string.size())
            return true;
    }
    return false;
}

} // namespace

// The list's strings: its lines, cut at every CR and LF byte, the empty
// ones left out.
static std::vector<std::string> ReferenceListStrings(const FilterSettings& f)
{
    std::vector<std::string> strings;
    std::string line;
    for (size_t i = 0; i <= f.listLength; i++) {
        if (i == f.listLength || IsEnd((char)f.list[i])) {
            if (!line.empty())
                strings.push_back(line);
            line.clear();
        } else
            line += (char)f.list[i];
    }
    return strings;
}

static bool ReferenceList(const FilterSettings& f, const std::string& text)
{
    const std::vector<int32_t> characters = Characters(text, f.byteCharacters);
    for (const std::string& s : ReferenceListStrings(f))
        if (HoldsString(characters, Characters(s, f.byteCharacters), f.caseInsensitive))
            return true;
    return false;
}

static bool ReferenceRegex(const FilterSettings& f, const std::string& text)
{
    return ReferenceRegexMatches(f.pattern, f.caseInsensitive, f.byteCharacters, text);
}

bool ReferencePasses(const FilterSettings& f, const std::string& text)
{
    // The list names the rules; a rule without a function here does not
    // compile.
#define VENDREL_RULE_CALL(kind, Rule) Reference##kind(f, text)
    VENDREL_WITH_RULE(RuleKind(f.kind));
#undef VENDREL_RULE_CALL
}

void ReferenceSplit(const std::string& input, const FilterSettings& filter, std::string* mask,
                    std::string* noMask)
{
    mask->clear();
    noMask->clear();
    for (const ReferenceRecord& r : ReferenceCut(input))
        (ReferencePasses(filter, r.text) ? mask : noMask)->append(r.whole);
}

bool ReferencePrefixSplit(const std::string& input, uint64_t bytes, const FilterSettings& filter,
                          std::string* mask, std::string* noMask)
{
    mask->clear();
    noMask->clear();
    uint64_t at = 0;
    for (const ReferenceRecord& r : ReferenceCut(input)) {
        if (at == bytes)
            return true;
        (ReferencePasses(filter, r.text) ? mask : noMask)->append(r.whole);
        at += r.whole.size();
    }
    return at == bytes;
}

// Written from the definition of where a record begins, not from the cut
// above: each byte is asked on its own.
void ReferenceRangeSplit(const std::string& input, uint64_t start, uint64_t end, const FilterSettings& filter,
                         std::string* mask, std::string* noMask)
{
    mask->clear();
    noMask->clear();
    auto begins = [&](size_t at) { return at == 0 || (!IsEnd(input[at]) && IsEnd(input[at - 1])); };
    for (size_t at = 0; at < input.size(); at++) {
        if (!begins(at) || at < start || at >= end)
            continue;
        size_t next = at + 1;
        while (next < input.size() && !begins(next))
            next++;
        std::string whole = input.substr(at, next - at);
        std::string text = whole.substr(0, whole.find_first_of("\r\n"));
        (ReferencePasses(filter, text) ? mask : noMask)->append(whole);
    }
}

void ReferenceCounts(const std::string& input, uint64_t bytes, const FilterSettings& filter,
                     RunReport::Count* mask, RunReport::Count* noMask)
{
    *mask = {0, 0};
    *noMask = {0, 0};
    uint64_t at = 0;
    for (const ReferenceRecord& r : ReferenceCut(input)) {
        if (at >= bytes)
            break;
        RunReport::Count* c = ReferencePasses(filter, r.text) ? mask : noMask;
        c->records++;
        c->bytes += r.whole.size();
        at += r.whole.size();
    }
}

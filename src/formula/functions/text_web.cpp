// Functions that spreadsheet applications tie to web services, working here without any
// network access: ENCODEURL (percent-encoding), FILTERXML (values picked from an XML text by a
// small path language), DETECTLANGUAGE (a language code from the script and the common words of
// a text) and TRANSLATE (the text itself between equal languages, #N/A otherwise).
//
// FILTERXML reads the XML step by step with a stack of the open elements: no tree is built and
// no entity or character reference is resolved; malformed XML or a malformed path is #VALUE!.
#include <array>
#include <map>

#include "base/unicode.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/text_support.hpp"

namespace korvane::formula::functions {

namespace {

using namespace text;

// Works on the bytes of the text, so a character outside ASCII becomes one %XX group per UTF-8
// byte: "é" (C3 A9) gives "%C3%A9", and a space gives "%20".
Result<Variant> func_encodeurl(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // The table lookups below index with this value. As a signed char, a byte from 0x80 up
        // would be negative and index before the start of kHex.
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return Variant::str(std::move(out));
}

// One open element: its name, the text directly inside it, its attributes.
struct FilterXmlNode {
    std::string name;
    // Grows chunk by chunk while the element is open. Text inside a child goes to the child, so
    // for `<a>x<b>y</b>z</a>` the text of a is "xz".
    std::string text;
    std::map<std::string, std::string, std::less<>> attributes;
};

// The steps of a FILTERXML path, the attribute it names (if any) and whether it searches at
// any depth; nothing when the path is malformed.
struct XmlPath {
    std::vector<std::string> steps;
    std::string attribute;
    bool named_attribute = false;
    bool deep = false;
};

// Cuts the path at its slashes, then takes a closing "@name" or "text()" off the list, so that the
// steps left are element names or "*". "//item/@id" gives deep, the single step "item" and the
// attribute "id". A path that names no element, such as "/" or "/@id", is malformed.
std::optional<XmlPath> read_path(std::string_view path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    XmlPath p;
    p.deep = path.size() > 1 && path[1] == '/';
    size_t i = 0;
    while (i < path.size() && path[i] == '/') ++i;
    while (i < path.size()) {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        // Empty pieces are dropped, so a trailing slash changes nothing and every step has a first
        // character, which the '@' test below reads unchecked.
        if (end > i) p.steps.emplace_back(path.substr(i, end - i));
        i = end == path.size() ? end : end + 1;
    }
    if (p.steps.empty()) return std::nullopt;
    if (p.steps.back()[0] == '@') {
        p.attribute = p.steps.back().substr(1);
        p.named_attribute = true;
        p.steps.pop_back();
        if (p.steps.empty()) return std::nullopt;
    }
    if (p.steps.back() == "text()") {
        p.steps.pop_back();
        if (p.steps.empty()) return std::nullopt;
    }
    return p;
}

// Needs i below the size of s. Sets next to the start of the following code point whether or not
// this one is white space, so callers can advance by it either way.
bool is_space_at(std::string_view s, size_t i, size_t& next) {
    next = i;
    return unicode::is_white_space(utf8::next(s, next));
}

// Each tag changes the stack `open`: an opening tag pushes a node, a closing tag tests the top
// node against the path and pops it. Results therefore come in the order in which elements close,
// a nested match before the one around it.
Result<Variant> func_filterxml(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xml, text_of(args[0], cells));
    KV_ASSIGN(path_text, text_of(args[1], cells));
    const auto path = read_path(path_text);
    if (!path) return Variant::error(ExcelError::Value);
    std::vector<FilterXmlNode> open;
    VariantList found;
    // The element on top of the stack has just closed: does the path select it?
    auto match = [&]() {
        const size_t k = path->steps.size();
        // A deep path is compared with the innermost k open elements, any other path with the
        // whole stack. The size test also keeps open.size() - k below from wrapping around.
        if (path->deep ? open.size() < k : open.size() != k) return;
        for (size_t j = 0; j < k; ++j) {
            const std::string& step = path->steps[j];
            const std::string& name = open[open.size() - k + j].name;
            if (step != "*" && step != name) return;
        }
        const FilterXmlNode& node = open.back();
        if (path->named_attribute) {
            const auto it = node.attributes.find(path->attribute);
            if (it != node.attributes.end()) {
                found.push_back(Variant::str(it->second));
                return;
            }
        }
        found.push_back(Variant::str(unicode::trim(node.text)));
    };
    const std::string_view x = xml;
    size_t pos = 0;
    while (true) {
        const size_t lt = x.find('<', pos);
        const std::string_view chunk = x.substr(pos, (lt == std::string_view::npos ? x.size() : lt) - pos);
        // Text outside the root element belongs to no node and is dropped.
        if (!open.empty()) open.back().text.append(chunk);
        if (lt == std::string_view::npos) break;
        const size_t gt = x.find('>', lt + 1);
        if (gt == std::string_view::npos) return Variant::error(ExcelError::Value);
        std::string_view content = unicode::trim(x.substr(lt + 1, gt - lt - 1));
        pos = gt + 1;
        if (content.empty()) return Variant::error(ExcelError::Value);
        // Declarations, processing instructions and comments leave the stack alone, so the text on
        // both sides of one joins in the same element.
        if (content[0] == '!' || content[0] == '?') continue;
        if (content[0] == '/') {
            if (open.empty()) return Variant::error(ExcelError::Value);
            if (unicode::trim(content.substr(1)) != open.back().name) return Variant::error(ExcelError::Value);
            // Must run before the pop: match reads the closing element from the top of the stack,
            // and only now is its text complete.
            match();
            open.pop_back();
            continue;
        }
        // Noted before the loop below strips the slash. That loop removes slashes and white space
        // in turn, so "br /" ends as "br".
        const bool self_closing = content.back() == '/';
        while (!content.empty()) {
            if (content.back() == '/') {
                content.remove_suffix(1);
                continue;
            }
            const std::string_view trimmed = unicode::trim_end(content);
            if (trimmed.size() == content.size()) break;
            content = trimmed;
        }
        // The content cut at white space: the name, then name=value pieces.
        std::vector<std::string_view> pieces;
        size_t i = 0;
        while (i < content.size()) {
            size_t next;
            if (is_space_at(content, i, next)) {
                i = next;
                continue;
            }
            const size_t from = i;
            while (i < content.size() && !is_space_at(content, i, next)) i = next;
            pieces.push_back(content.substr(from, i - from));
        }
        if (pieces.empty()) return Variant::error(ExcelError::Value);
        FilterXmlNode node;
        node.name = std::string(pieces[0]);
        for (size_t k = 1; k < pieces.size(); ++k) {
            // Only the first '=' separates, so a value may hold more of them: `q="a=1"` gives a=1.
            const size_t eq = pieces[k].find('=');
            if (eq == std::string_view::npos) return Variant::error(ExcelError::Value);
            std::string_view value = pieces[k].substr(eq + 1);
            while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
            // When an attribute is repeated, the last value stays.
            node.attributes.insert_or_assign(std::string(pieces[k].substr(0, eq)), std::string(value));
        }
        open.push_back(std::move(node));
        // Pushed first and closed at once, so `<a/>` passes the same test as `<a></a>`, with an
        // empty text.
        if (self_closing) {
            match();
            open.pop_back();
        }
    }
    // An element left open makes the whole result #VALUE!, even when matches were already found.
    // Only XML that passes this test without a match is #N/A.
    if (!open.empty()) return Variant::error(ExcelError::Value);
    if (found.empty()) return Variant::error(ExcelError::NA);
    return eval::wrap_array(std::move(found));
}

// A range of code points, both ends included. With `decides` set, one character in it settles the
// language; without it the character is only remembered, because Chinese characters also occur in
// Japanese text.
struct Script {
    char32_t first, last;
    const char* code;
    bool decides;
};
constexpr std::array<Script, 7> kScripts = {{
    {0x3040, 0x30FF, "ja", true},
    {0xAC00, 0xD7AF, "ko", true},
    {0x0600, 0x06FF, "ar", true},
    {0x0590, 0x05FF, "he", true},
    {0x0370, 0x03FF, "el", true},
    {0x0400, 0x04FF, "ru", true},
    {0x4E00, 0x9FFF, "zh", false},
}};

// The words must be lower-case ASCII letters, since they are compared with runs of a to z. An
// unused place holds nullptr, which the counting loop skips.
struct WordList {
    const char* code;
    std::array<const char*, 8> words;
};
constexpr std::array<WordList, 5> kWords = {{
    {"en", {"the", "and", "of", "to", "is", "in", "hello", "world"}},
    {"es", {"el", "la", "de", "los", "las", "que", "hola", "mundo"}},
    {"fr", {"le", "la", "de", "les", "des", "que", "monde", "bonjour"}},
    {"de", {"der", "die", "das", "und", "ist", "ich", "welt", "hallo"}},
    {"it", {"il", "la", "gli", "dei", "che", "ciao", "mondo", nullptr}},
}};

// Tries the scripts first and counts common words only when no character falls in a listed range.
// A value that is not a text is #VALUE!; a text that is empty, too long or undecided is #N/A.
Result<Variant> func_detectlanguage(std::string_view, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return v;
    if (!v->is_str()) return Variant::error(ExcelError::Value);
    const std::string& s = v->as_str();
    if (s.empty() || utf8::count(s) > 32'768) return Variant::error(ExcelError::NA);
    bool cjk = false;
    // The first deciding character ends the search, even after Chinese ones: "日本の" passes two of
    // those and returns "ja" at the third character.
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = utf8::next(s, i);
        for (const Script& script : kScripts) {
            if (cp < script.first || cp > script.last) continue;
            if (script.decides) return Variant::str(script.code);
            cjk = true;
        }
    }
    if (cjk) return Variant::str("zh");
    const std::string lower = unicode::to_lower(s);
    std::array<int, kWords.size()> counts{};
    for (size_t i = 0; i < lower.size();) {
        // Bytes of non-ASCII characters lie outside a to z and so separate words: "niño" is read
        // as "ni" and "o".
        if (lower[i] < 'a' || lower[i] > 'z') {
            ++i;
            continue;
        }
        const size_t from = i;
        while (i < lower.size() && lower[i] >= 'a' && lower[i] <= 'z') ++i;
        const std::string_view word = std::string_view(lower).substr(from, i - from);
        // A word counts for each list that holds it, and again each time it occurs. "la" adds one
        // to es, fr and it alike, so alone it separates none of them.
        for (size_t k = 0; k < kWords.size(); ++k)
            for (const char* w : kWords[k].words)
                if (w && word == w) ++counts[k];
    }
    size_t best = 0;
    bool tie = false;
    // A higher count clears a tie seen among lower ones. "la casa de los" counts es 3, fr 2 and it
    // 1, so es wins; "la de" leaves es and fr level at 2.
    for (size_t k = 1; k < counts.size(); ++k) {
        if (counts[k] > counts[best]) best = k, tie = false;
        else if (counts[k] == counts[best]) tie = true;
    }
    // A single known word is too little: "hello" is #N/A, "hello world" is "en".
    if (tie || counts[best] < 2) return Variant::error(ExcelError::NA);
    return Variant::str(kWords[best].code);
}

// TRANSLATE accepts any count in its row: a count other than three is #N/A.
Result<Variant> func_translate(std::string_view, Args args, const CellSource& cells) {
    // Comes before any argument is read, because the registered range also lets shorter argument
    // lists through.
    if (args.size() != 3) return Variant::error(ExcelError::NA);
    KV_ASSIGN(s, text_of(args[0], cells));
    KV_ASSIGN(from, text_of(args[1], cells));
    KV_ASSIGN(to, text_of(args[2], cells));
    const std::string_view a = unicode::trim(from), b = unicode::trim(to);
    // Codes are compared whole, ignoring ASCII case and outer white space: " EN" equals "en", but
    // "en-US" does not.
    if (a.empty() || b.empty() || !unicode::ascii_iequal(a, b)) return Variant::error(ExcelError::NA);
    return Variant::str(std::move(s));
}

}  // namespace

void install_text_web_functions(FunctionRegistry& registry) {
    // The two numbers are the least and greatest argument counts. Apart from func_translate, the
    // functions index args without checking its size, so these limits must agree with what they
    // read.
    static constexpr FunctionSpec kFamily[] = {
        {"ENCODEURL", 1, 1, func_encodeurl, kEach | kXlfn},
        {"FILTERXML", 2, 2, func_filterxml, kXlfn},
        {"DETECTLANGUAGE", 1, 1, func_detectlanguage},
        {"TRANSLATE", 0, kAnyCount, func_translate},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions

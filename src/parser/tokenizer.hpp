// The VBA tokenizer and the size limits of one parse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "parser/token.hpp"

namespace korvane::parser {

inline constexpr size_t kMaxSourceBytes = 4'194'304;
inline constexpr size_t kMaxTokens = 1'000'000;          // the final Eof not counted
inline constexpr size_t kMaxIdentifierChars = 1'024;

// Tokens and their spans, two lists of equal length ending with Eof at (n, n).
struct TokenList {
    std::vector<Tok> tokens;
    std::vector<ast::SourceSpan> spans;
};

// Turns the whole source into tokens. Fails only on an over-long identifier.
Result<TokenList> tokenize(std::string_view source);

// The checks that precede parsing, in order: the source size, tokenizing, the token count.
// `parser::parse` starts with this.
Result<TokenList> tokenize_for_parse(std::string_view source);

// Drops the VBA library's qualifier before a name: VBA.Left(s, 1), VBA.Shell "x" and
// VBA.Interaction.Environ("x") name the built-ins Left, Shell and Environ themselves, so every
// spelling of a built-in reaches the same function, and the same refusal of the sandbox. The
// name keeps the qualifier's start as its own. A member of something else (x.VBA.Left) stays.
void drop_library_qualifiers(TokenList& list);

}  // namespace korvane::parser

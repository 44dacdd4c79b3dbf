// The word a mistyped one was most likely meant to be.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

// Insertions, deletions, substitutions and swaps of neighbours that turn
// one word into the other.
size_t edit_distance(const std::string &a, const std::string &b);

// The candidate a mistyped word was most likely meant to be, or "" when
// none is near enough.
std::string nearest_spelling(const std::string &word, const std::vector<std::string> &candidates);

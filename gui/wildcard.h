#pragma once
// wildcardPattern: a wildcard pattern as a regular expression (not
// anchored), with the meaning QRegExp's wildcard mode gives it: '*' any run of
// characters, '?' any one, '[...]' a set ("[^...]" its complement), a
// backslash makes the next character stand for itself, every other character
// is itself. Where QRegExp makes an invalid expression that matches nothing
// (a '[' without its ']', a ']' outside a set), the character is itself.
#include <QString>

QString wildcardPattern(const QString &strWildcard);

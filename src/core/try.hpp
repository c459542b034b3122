#pragma once

#include <expected>
#include <utility>

// Early return of the error of a std::expected, for chains of fallible steps.
#define SAYO_TRY(expr) \
    do { \
        if (auto sayo_try_result_ = (expr); !sayo_try_result_) \
            return std::unexpected(std::move(sayo_try_result_).error()); \
    } while (0)

#define SAYO_TRY_CONCAT_(a, b) a##b
#define SAYO_TRY_CONCAT(a, b) SAYO_TRY_CONCAT_(a, b)

// `SAYO_TRY_ASSIGN(auto x, f());` declares x from the value of f() or returns its error.
#define SAYO_TRY_ASSIGN(decl, expr) SAYO_TRY_ASSIGN_(SAYO_TRY_CONCAT(sayo_try_value_, __LINE__), decl, expr)
#define SAYO_TRY_ASSIGN_(tmp, decl, expr) \
    auto tmp = (expr); \
    if (!tmp) \
        return std::unexpected(std::move(tmp).error()); \
    decl = std::move(*tmp)

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "_cAudioBurner.h"

namespace pyrelle {

// A run-time error inside the control: its number and description, as the
// Error event and failed calls report them. Thrown inside the control's
// methods and caught in each; it never leaves the control.
struct RuntimeError {
    int32_t number;
    std::string description;
};

inline constexpr int32_t kErrInvalidCall = 5;
inline constexpr int32_t kErrOutOfMemory = 7;
inline constexpr int32_t kErrSubscript = 9;
inline constexpr int32_t kErrInternal = 51;
inline constexpr int32_t kErrNoObject = 91;

// The error a number stands for, with its text; a number without one is
// kErrInternal, "Internal error".
RuntimeError DescribeError(int32_t number);

// The error the exception in flight stands for; call it only in a catch block.
RuntimeError CurrentError();

inline const RuntimeError kBusy{kErrInvalidCall, "Not allowed while a burn is running"};

// Runs a method that reports its run-time errors as failed calls, not as
// Error events: `last` is cleared, and after an error holds it while the call
// returns `failValue`.
template <class Body, class Result = std::invoke_result_t<Body&>>
Result Untrapped(CallError& last, std::type_identity_t<Result> failValue, Body&& body)
{
    last = {};
    try {
        return body();
    } catch (...) {
        const RuntimeError e = CurrentError();
        last = {e.number, e.description};
        return failValue;
    }
}

template <class Body>
void Untrapped(CallError& last, Body&& body)
{
    last = {};
    try {
        body();
    } catch (...) {
        const RuntimeError e = CurrentError();
        last = {e.number, e.description};
    }
}

}  // namespace pyrelle

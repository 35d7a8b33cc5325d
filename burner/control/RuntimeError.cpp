// SPDX-License-Identifier: GPL-3.0-or-later
#include "RuntimeError.h"

#include <exception>
#include <new>

namespace pyrelle {

RuntimeError DescribeError(int32_t number)
{
    switch (number) {
    case kErrInvalidCall: return {number, "Invalid procedure call or argument"};
    case kErrOutOfMemory: return {number, "Out of memory"};
    case kErrSubscript: return {number, "Subscript out of range"};
    case kErrNoObject: return {number, "Object variable or With block variable not set"};
    default: return {kErrInternal, "Internal error"};
    }
}

RuntimeError CurrentError()
{
    try {
        throw;
    } catch (const RuntimeError& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return DescribeError(kErrOutOfMemory);
    } catch (const std::exception& e) {
        return {kErrInternal, e.what()};
    } catch (...) {
        return DescribeError(kErrInternal);
    }
}

}  // namespace pyrelle

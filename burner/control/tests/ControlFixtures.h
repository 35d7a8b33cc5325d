// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "_cAudioBurner.h"

namespace pyrelle::test {

// A control made the way a host makes one, through the class factory.
inline _cAudioBurner* NewControl()
{
    void* factory = nullptr;
    if (DllGetClassObject(&CLSID_cAudioBurner, &IID_IClassFactory, &factory) != S_OK)
        return nullptr;
    void* control = nullptr;
    static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, IID__cAudioBurner, &control);
    static_cast<IClassFactory*>(factory)->Release();
    return static_cast<_cAudioBurner*>(control);
}

}  // namespace pyrelle::test

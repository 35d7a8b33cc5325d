// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The maker's web addresses shown and opened by the windows.
namespace tessaline::Links {

inline const QString kHomePage = QStringLiteral("https://www.velmora.example/");
// The shorter form of the home page shown in the status bar after Settings' OK.
inline const QString kHomePageShort = QStringLiteral("www.velmora.example");
inline const QString kProductPage = QStringLiteral("https://www.velmora.example/tessaline/");
inline const QString kTutorial = QStringLiteral("https://www.velmora.example/tessaline/tutorial/");
inline const QString kNewVersion = QStringLiteral("https://www.velmora.example/tessaline/download/");
inline const QString kBurnerPage = QStringLiteral("https://www.velmora.example/pyrelle/");

inline const QString kVersionText = QStringLiteral("version 3.2");

}  // namespace tessaline::Links

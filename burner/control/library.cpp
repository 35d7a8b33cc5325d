// SPDX-License-Identifier: GPL-3.0-or-later
// Anchor translation unit of libpyrelle.so; every layer comes in whole from
// its static archive.

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared test entry (qt_test_main.cpp) calls this before the application object exists.
// Defining it is optional; a program defines it once to prepare its process.
void prepareTestProcess();

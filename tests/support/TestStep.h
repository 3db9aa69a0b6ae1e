#pragma once
#include <QTest>

// Runs one step of a test (a helper with checks of its own) and ends the test function when the
// step failed.
#define TEST_STEP(step)                                                                                \
    do {                                                                                                \
        step;                                                                                           \
        if (QTest::currentTestFailed())                                                                 \
            return;                                                                                     \
    } while (false)

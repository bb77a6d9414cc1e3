// SPDX-License-Identifier: MIT
#ifndef BENCH_ROW_PREPARATION_H
#define BENCH_ROW_PREPARATION_H

#include "figures.h"

// What the desktop tool's listener thread spends preparing a row from the
// costliest datagrams found, each 1024 bytes, against an ordinary camera's.
void row_preparation(Figures &figures);

#endif

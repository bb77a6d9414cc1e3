// SPDX-License-Identifier: MIT
// Exits with status 0 on the isolated test network, and otherwise says why
// it refuses: the check for the test scripts, which broadcast too.
#include "testnet.h"

int main()
{
    testnet::require_isolated_network();
}

// SPDX-License-Identifier: MIT
/* find_other ADDRESS: exits 0 as soon as it hears the peer at ADDRESS,
 * 1 if it has not within 5 seconds. Built by the tests against the
 * installed development files. */
#define _POSIX_C_SOURCE 200809L

#include <obx_discovery/discovery.h>

#include <semaphore.h>
#include <string.h>
#include <time.h>

struct Wanted {
    const char *address;
    sem_t heard;
};

static void on_discovery(const char *address_string, ObxPeerDetails details, void *user_data)
{
    struct Wanted *wanted = user_data;
    (void)details;
    if (strcmp(address_string, wanted->address) == 0)
        sem_post(&wanted->heard);
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    struct Wanted wanted = {argv[1]};
    sem_init(&wanted.heard, 0, 0);
    ObxPeerDetails me = {OBX_PEER_TYPE_PROBE, NULL, NULL, NULL};
    ObxDiscovery *discovery = obx_discovery_new(me, on_discovery, &wanted);
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    int found = sem_timedwait(&wanted.heard, &deadline) == 0;
    obx_discovery_free(discovery);
    return found ? 0 : 1;
}

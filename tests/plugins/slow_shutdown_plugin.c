/* A program plug-in whose end entry takes 30 s: the shut-down watchdog (2 s, 10 s in checked
 * builds) must end the process before it returns. */
#include <unistd.h>

int ZqPInit(void* application, void* queue_manager, void* options) {
    (void)application;
    (void)queue_manager;
    (void)options;
    return 0;
}

void ZqPDone(void) { sleep(30); }

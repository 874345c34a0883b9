/* A libmodbus MODBUS TCP server (modbus_new_tcp, modbus_reply) holding
 * the sensor's register map: registers 0..6 at the simulator's fixed
 * values, and a write to the parameter registers 0x0A04..0x0A06 read back
 * at 4..6, as on the sensor. It knows no address query.
 *
 * Usage: libmodbus_sensor_server PORT   (one connection after another)
 * Prints "listen-tcp: 127.0.0.1:PORT" once it listens. */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#define PARAMETERS 0x0A04

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fixed[] = {700, -100, 10, 2500, 7632, -5479, 0};
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
    modbus_mapping_t* map = modbus_mapping_new(0, 0, PARAMETERS + 3, 0);
    if (!ctx || !map) return 1;
    for (int i = 0; i < 7; ++i) map->tab_registers[i] = (uint16_t)fixed[i];
    for (int i = 0; i < 3; ++i) map->tab_registers[PARAMETERS + i] = map->tab_registers[4 + i];
    const int server = modbus_tcp_listen(ctx, 1);
    if (server < 0) {
        fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    printf("listen-tcp: 127.0.0.1:%s\n", argv[1]);
    fflush(stdout);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        int s = server;
        if (modbus_tcp_accept(ctx, &s) < 0) return 1;
        for (;;) {
            const int n = modbus_receive(ctx, query);
            if (n < 0) break;
            if (n == 0) continue;
            modbus_reply(ctx, query, n, map);
            for (int i = 0; i < 3; ++i) map->tab_registers[4 + i] = map->tab_registers[PARAMETERS + i];
        }
        close(modbus_get_socket(ctx));
    }
}

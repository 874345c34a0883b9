#!/usr/bin/python3
"""A pymodbus MODBUS TCP server holding the sensor's register map.

Usage: pymodbus_sensor_server.py PORT
       pymodbus_sensor_server.py --probe   exits 0 once its imports have loaded

Registers 0..6 start at the simulator's fixed values; a write to the
parameter registers 0x0A04..0x0A06 reads back at 4..6, as on the sensor.
It knows no address query. Prints "listen-tcp: 127.0.0.1:PORT" once it
listens; dies with the test process that started it.
"""
import asyncio
import ctypes
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer

FIXED = [700, -100, 10, 2500, 7632, -5479, 0]
PARAMETERS = 0x0A04


class SensorRegisters(ModbusSequentialDataBlock):
    def setValues(self, address, values):
        super().setValues(address, values)
        for i, v in enumerate(values):
            if PARAMETERS <= address + i < PARAMETERS + 3:
                super().setValues(address + i - PARAMETERS + 4, [v])


async def main(port):
    words = [v & 0xFFFF for v in FIXED] + [0] * (PARAMETERS + 3 - len(FIXED))
    words[PARAMETERS:PARAMETERS + 3] = words[4:7]
    store = ModbusSlaveContext(hr=SensorRegisters(0, words), zero_mode=True)
    server = ModbusTcpServer(ModbusServerContext(slaves=store, single=True), address=("127.0.0.1", port))
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print(f"listen-tcp: 127.0.0.1:{port}", flush=True)
    await task


if __name__ == "__main__":
    if sys.argv[1:] == ["--probe"]:
        sys.exit(0)
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, 9)
    asyncio.run(main(int(sys.argv[1])))

# Reads registers 0..2 of a station through the gateway with pymodbus's
# client: MODBUS TCP, or its RTU framer over TCP (what Home Assistant's
# modbus integration uses for type rtuovertcp). Prints the signed values.
# With --probe it only loads its imports.
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer

# The test asks first whether this script can run here at all.
if sys.argv[1:] == ["--probe"]:
    sys.exit(0)

host, port, form, station, times = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
framer = ModbusRtuFramer if form == "rtu" else ModbusSocketFramer
client = ModbusTcpClient(host, port=port, framer=framer, timeout=3, retries=0)
if not client.connect():
    print("no connection")
    sys.exit(2)
for _ in range(times):
    r = client.read_holding_registers(0, 3, slave=station)
    if r.isError():
        print("error", r)
        sys.exit(1)
    print(" ".join(str(v - 65536 if v > 32767 else v) for v in r.registers))
client.close()

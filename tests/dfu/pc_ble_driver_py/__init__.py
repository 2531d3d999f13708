# Test-environment stand-in for Nordic's pc_ble_driver_py, whose wheels exist for
# CPython 3.7 to 3.10 only. nrfutil's serial DFU imports nothing of it but the
# exceptions module; the BLE driver itself is neither present nor needed.

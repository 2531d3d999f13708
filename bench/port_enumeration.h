#pragma once

// How port enumeration grows with the machine's serial ports, against a bare
// listing of the same sysfs directory.
void report_port_enumeration();

#pragma once

// The distribution's size over the package it carries: the Linux executable as
// built and stripped, and the 32-bit Windows executable next to its target.
void report_footprint();

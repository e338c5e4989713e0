#!/bin/sh
exec minimap2 -a -x sr "$1" -

#!/bin/sh
exec bwa mem -v 0 "$1" -

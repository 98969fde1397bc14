/*
 * The sizes the run is tuned by, each defined here once; the measurements
 * behind them are in bench/designs.md (dated there).
 */
#ifndef VENDREL_ENGINE_TUNING_H
#define VENDREL_ENGINE_TUNING_H

#include <stddef.h>
#include <stdint.h>

/* Bytes per read where a layer reads pieces (the POSIX layer's readPiece),
 * and per read of a slot where it reads as much as it is given (Windows):
 * a piece that stays in the processor's cache from the read through the
 * cut to the write costs little more than the kernel's own copy
 * (bench/designs.md, "Read piece in the engine"; under Wine, "The pipelined
 * run"). */
const size_t ReadPiece = 1 << 20;

/* Pieces per gathered write: the most one writev takes (IOV_MAX on Linux),
 * and so the most one write job of the run lists; 256 measured the same
 * (bench/designs.md, "Measurements moved out of the code"), so the fewest
 * calls it is. */
const size_t GatherPieces = 1024;

/* With a gathered write, stretches shorter than this are copied into the
 * output's buffer and go out as one piece with their neighbours there:
 * each piece of a writev costs the kernel more than copying a short
 * stretch that the scan has just brought into the cache (bench/designs.md,
 * "Staging threshold with 1 MiB pieces" and "Measurements moved out of the
 * code"). */
const size_t StagedStretch = 512;

/* RE2's memory for one regular-expression filter (its max_mem): the
 * compiled program takes up to two thirds of it, the rest is the cache of
 * its matching automata. RE2's own default is 8 MiB; twice that lets a
 * pattern of a few thousand alternatives compile, and keeps a run within
 * the 64 MiB of its blocks and buffers plus this. */
const int64_t RegexMemory = 16 << 20;

/* The prefilter's literal: at least this long, or the pattern has none (a
 * shorter one is found in too many records to spare the expression), and
 * at most this long (a longer one is cut: its part is required too). */
const size_t RegexLiteralLeast = 3;
const size_t RegexLiteralMost = 32;

/* Filter workers for a costly rule: at most this many threads beside the
 * cutter, and at least this many bytes of a cycle per range handed out
 * (a range costs a post and a wake-up; bench/designs.md, "Filter
 * workers"). */
const unsigned FilterWorkersMost = 16;
const size_t FilterRangeLeast = 32 << 10;

#endif

// The printer and job status bits that connectors report for the queues they watch. The values
// are those of the Windows spooler's status words, which connectors send unchanged.
#pragma once

#include <cstdint>

// Printer status word.
inline constexpr uint32_t PRINTER_STATUS_PAUSED = 0x00000001;
inline constexpr uint32_t PRINTER_STATUS_ERROR = 0x00000002;
inline constexpr uint32_t PRINTER_STATUS_PENDING_DELETION = 0x00000004;
inline constexpr uint32_t PRINTER_STATUS_PAPER_JAM = 0x00000008;
inline constexpr uint32_t PRINTER_STATUS_PAPER_OUT = 0x00000010;
inline constexpr uint32_t PRINTER_STATUS_MANUAL_FEED = 0x00000020;
inline constexpr uint32_t PRINTER_STATUS_PAPER_PROBLEM = 0x00000040;
inline constexpr uint32_t PRINTER_STATUS_OFFLINE = 0x00000080;
inline constexpr uint32_t PRINTER_STATUS_IO_ACTIVE = 0x00000100;
inline constexpr uint32_t PRINTER_STATUS_BUSY = 0x00000200;
inline constexpr uint32_t PRINTER_STATUS_PRINTING = 0x00000400;
inline constexpr uint32_t PRINTER_STATUS_OUTPUT_BIN_FULL = 0x00000800;
inline constexpr uint32_t PRINTER_STATUS_NOT_AVAILABLE = 0x00001000;
inline constexpr uint32_t PRINTER_STATUS_WAITING = 0x00002000;
inline constexpr uint32_t PRINTER_STATUS_PROCESSING = 0x00004000;
inline constexpr uint32_t PRINTER_STATUS_INITIALIZING = 0x00008000;
inline constexpr uint32_t PRINTER_STATUS_WARMING_UP = 0x00010000;
inline constexpr uint32_t PRINTER_STATUS_TONER_LOW = 0x00020000;
inline constexpr uint32_t PRINTER_STATUS_NO_TONER = 0x00040000;
inline constexpr uint32_t PRINTER_STATUS_PAGE_PUNT = 0x00080000;
inline constexpr uint32_t PRINTER_STATUS_USER_INTERVENTION = 0x00100000;
inline constexpr uint32_t PRINTER_STATUS_OUT_OF_MEMORY = 0x00200000;
inline constexpr uint32_t PRINTER_STATUS_DOOR_OPEN = 0x00400000;
inline constexpr uint32_t PRINTER_STATUS_SERVER_UNKNOWN = 0x00800000;
inline constexpr uint32_t PRINTER_STATUS_POWER_SAVE = 0x01000000;

// Job status word.
inline constexpr uint32_t JOB_STATUS_PAUSED = 0x00000001;
inline constexpr uint32_t JOB_STATUS_ERROR = 0x00000002;
inline constexpr uint32_t JOB_STATUS_DELETING = 0x00000004;
inline constexpr uint32_t JOB_STATUS_SPOOLING = 0x00000008;
inline constexpr uint32_t JOB_STATUS_PRINTING = 0x00000010;
inline constexpr uint32_t JOB_STATUS_OFFLINE = 0x00000020;
inline constexpr uint32_t JOB_STATUS_PAPEROUT = 0x00000040;
inline constexpr uint32_t JOB_STATUS_PRINTED = 0x00000080;
inline constexpr uint32_t JOB_STATUS_DELETED = 0x00000100;
inline constexpr uint32_t JOB_STATUS_BLOCKED_DEVQ = 0x00000200;
inline constexpr uint32_t JOB_STATUS_USER_INTERVENTION = 0x00000400;
inline constexpr uint32_t JOB_STATUS_RESTART = 0x00000800;
inline constexpr uint32_t JOB_STATUS_COMPLETE = 0x00001000;
inline constexpr uint32_t JOB_STATUS_RETAINED = 0x00002000;

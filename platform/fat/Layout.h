// Where each field of the on-disk structures stands: byte offsets into the
// boot sector, the FSInfo sector and a 32-byte directory entry. Named once
// here so that the reader, the formatter, the directory code and the check
// can be compared by eye; read and write them with Bytes.h.
#pragma once
#include <cstdint>

namespace Kit::FileSystem::Fat {

// Boot sector and its BIOS parameter block.
constexpr int BpbJump = 0;                // 3 bytes: EB xx 90 or E9 xx xx
constexpr int BpbOemName = 3;             // 8 bytes
constexpr int BpbBytesPerSector = 11;     // 16 bits
constexpr int BpbSectorsPerCluster = 13;  // 8 bits
constexpr int BpbReservedSectors = 14;    // 16 bits
constexpr int BpbFatCount = 16;           // 8 bits
constexpr int BpbRootEntries = 17;        // 16 bits; 0 on FAT32
constexpr int BpbTotalSectors16 = 19;     // 16 bits; 0: see BpbTotalSectors32
constexpr int BpbMedia = 21;              // 8 bits
constexpr int BpbFatSectors16 = 22;       // 16 bits; 0 on FAT32
constexpr int BpbSectorsPerTrack = 24;    // 16 bits
constexpr int BpbHeads = 26;              // 16 bits
constexpr int BpbHiddenSectors = 28;      // 32 bits: the partition's first sector
constexpr int BpbTotalSectors32 = 32;     // 32 bits
// FAT32 only, from here.
constexpr int BpbFatSectors32 = 36;       // 32 bits
constexpr int BpbRootCluster = 44;        // 32 bits
constexpr int BpbFsInfoSector = 48;       // 16 bits
constexpr int BpbBackupBootSector = 50;   // 16 bits
constexpr int BpbDriveNumber32 = 64;      // 8 bits
constexpr int BpbBootSignature32 = 66;    // 8 bits: 0x29 when the next three follow
constexpr int BpbVolumeId32 = 67;         // 32 bits
constexpr int BpbVolumeLabel32 = 71;      // 11 bytes
constexpr int BpbFileSystemType32 = 82;   // 8 bytes
constexpr int BpbBootCode32 = 90;
constexpr int SectorSignature = 510;      // 55 AA, also in FSInfo and the MBR

// FSInfo sector (FAT32).
constexpr int FsInfoLeadSignature = 0;    // 32 bits: FsInfoLeadMagic
constexpr int FsInfoStructSignature = 484; // 32 bits: FsInfoStructMagic
constexpr int FsInfoFreeCount = 488;      // 32 bits; 0xFFFFFFFF: unknown
constexpr int FsInfoNextFree = 492;       // 32 bits: where to look for a free cluster
constexpr uint32_t FsInfoLeadMagic = 0x41615252;
constexpr uint32_t FsInfoStructMagic = 0x61417272;

// Directory entry (32 bytes).
constexpr int DirName = 0;                // 11 bytes: 8.3 name; first byte 00 end, E5 free
constexpr int DirAttributes = 11;         // 8 bits
constexpr int DirCaseFlags = 12;          // 8 bits: lower-case base and extension
constexpr int DirCreateTime = 14;         // 16 bits
constexpr int DirCreateDate = 16;         // 16 bits
constexpr int DirAccessDate = 18;         // 16 bits
constexpr int DirFirstClusterHigh = 20;   // 16 bits; FAT32 only
constexpr int DirWriteTime = 22;          // 16 bits
constexpr int DirWriteDate = 24;          // 16 bits
constexpr int DirFirstClusterLow = 26;    // 16 bits
constexpr int DirFileSize = 28;           // 32 bits

// Long-name entry (32 bytes, same size and attribute place).
constexpr int LdirOrder = 0;              // 8 bits: piece number, 0x40 on the last
constexpr int LdirChecksum = 13;          // 8 bits: of the short name it belongs to
// The 13 UTF-16 characters of a piece.
constexpr int LdirCharacters[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

} // namespace Kit::FileSystem::Fat

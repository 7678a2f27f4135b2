// The table of the library's exports: the 87 SKF_ names with their ordinals. The module-definition
// file (skf.def), the version script (libskf.map) and the built library must all agree with it.
//
// Ordinals 1 to 5 are the five extension functions; 6 to 87 are the other functions in ascending
// byte order of their names.
#ifndef SKF_EXPORT_TABLE_H
#define SKF_EXPORT_TABLE_H

#include <cstddef>

// X(ordinal, name) for every export, in ordinal order.
#define SKF_EXPORT_LIST(X) \
  X( 1, SKF_AsyPrvKeyDecrypt)                     \
  X( 2, SKF_ECCExportSessionKeyByHandle)          \
  X( 3, SKF_GenerateKey)                          \
  X( 4, SKF_PrvKeyDecrypt)                        \
  X( 5, SKF_RSAExportSessionKeyByHandle)          \
  X( 6, SKF_CancelWaitForDevEvent)                \
  X( 7, SKF_ChangeDevAuthKey)                     \
  X( 8, SKF_ChangePIN)                            \
  X( 9, SKF_ClearSecureState)                     \
  X(10, SKF_CloseApplication)                     \
  X(11, SKF_CloseContainer)                       \
  X(12, SKF_CloseHandle)                          \
  X(13, SKF_ConnectDev)                           \
  X(14, SKF_CreateApplication)                    \
  X(15, SKF_CreateContainer)                      \
  X(16, SKF_CreateFile)                           \
  X(17, SKF_Decrypt)                              \
  X(18, SKF_DecryptFinal)                         \
  X(19, SKF_DecryptInit)                          \
  X(20, SKF_DecryptUpdate)                        \
  X(21, SKF_DeleteApplication)                    \
  X(22, SKF_DeleteContainer)                      \
  X(23, SKF_DeleteFile)                           \
  X(24, SKF_DevAuth)                              \
  X(25, SKF_Digest)                               \
  X(26, SKF_DigestFinal)                          \
  X(27, SKF_DigestInit)                           \
  X(28, SKF_DigestUpdate)                         \
  X(29, SKF_DisConnectDev)                        \
  X(30, SKF_ECCDecrypt)                           \
  X(31, SKF_ECCExportSessionKey)                  \
  X(32, SKF_ECCSignData)                          \
  X(33, SKF_ECCVerify)                            \
  X(34, SKF_Encrypt)                              \
  X(35, SKF_EncryptFinal)                         \
  X(36, SKF_EncryptInit)                          \
  X(37, SKF_EncryptUpdate)                        \
  X(38, SKF_EnumApplication)                      \
  X(39, SKF_EnumContainer)                        \
  X(40, SKF_EnumDev)                              \
  X(41, SKF_EnumFiles)                            \
  X(42, SKF_ExportCertificate)                    \
  X(43, SKF_ExportPublicKey)                      \
  X(44, SKF_ExtECCDecrypt)                        \
  X(45, SKF_ExtECCEncrypt)                        \
  X(46, SKF_ExtECCSign)                           \
  X(47, SKF_ExtECCVerify)                         \
  X(48, SKF_ExtRSAPriKeyOperation)                \
  X(49, SKF_ExtRSAPubKeyOperation)                \
  X(50, SKF_GenECCKeyPair)                        \
  X(51, SKF_GenExtRSAKey)                         \
  X(52, SKF_GenRSAKeyPair)                        \
  X(53, SKF_GenRandom)                            \
  X(54, SKF_GenerateAgreementDataAndKeyWithECC)   \
  X(55, SKF_GenerateAgreementDataWithECC)         \
  X(56, SKF_GenerateKeyWithECC)                   \
  X(57, SKF_GetContainerType)                     \
  X(58, SKF_GetDevInfo)                           \
  X(59, SKF_GetDevState)                          \
  X(60, SKF_GetFileInfo)                          \
  X(61, SKF_GetPINInfo)                           \
  X(62, SKF_ImportCertificate)                    \
  X(63, SKF_ImportECCKeyPair)                     \
  X(64, SKF_ImportRSAKeyPair)                     \
  X(65, SKF_ImportSessionKey)                     \
  X(66, SKF_LockDev)                              \
  X(67, SKF_Mac)                                  \
  X(68, SKF_MacFinal)                             \
  X(69, SKF_MacInit)                              \
  X(70, SKF_MacUpdate)                            \
  X(71, SKF_OpenApplication)                      \
  X(72, SKF_OpenContainer)                        \
  X(73, SKF_RSADecrypt)                           \
  X(74, SKF_RSAExportSessionKey)                  \
  X(75, SKF_RSAPriDecrypt)                        \
  X(76, SKF_RSASignData)                          \
  X(77, SKF_RSAVerify)                            \
  X(78, SKF_ReadFile)                             \
  X(79, SKF_SetLabel)                             \
  X(80, SKF_SetSymmKey)                           \
  X(81, SKF_SetSymmKeyInContainer)                \
  X(82, SKF_Transmit)                             \
  X(83, SKF_UnblockPIN)                           \
  X(84, SKF_UnlockDev)                            \
  X(85, SKF_VerifyPIN)                            \
  X(86, SKF_WaitForDevEvent)                      \
  X(87, SKF_WriteFile)

// One row of the export table. The position of a row matters: row i carries ordinal i + 1, and
// name points to a string literal, which lives as long as the program and is not freed.
struct SkfExportEntry {
    unsigned ordinal;
    const char* name;
};

// Expands the list once with a row maker: the # operator turns the second argument into text, so
// X(13, SKF_ConnectDev) becomes {13, "SKF_ConnectDev"}. A new export is therefore added in
// SKF_EXPORT_LIST alone and the rows follow. The array is constexpr so that the checks at the end
// can read it while compiling.
inline constexpr SkfExportEntry kSkfExports[] = {
#define SKF_EXPORT_ENTRY(ordinal, name) {ordinal, #name},
    SKF_EXPORT_LIST(SKF_EXPORT_ENTRY)
#undef SKF_EXPORT_ENTRY
};

// Taken from the array itself, so it follows the list; the assertion below then holds it to 87.
inline constexpr std::size_t kSkfExportCount = sizeof(kSkfExports) / sizeof(kSkfExports[0]);
// Counts the rows of the first group and, used as an index, marks where the second begins: row 5
// holds ordinal 6, SKF_CancelWaitForDevEvent. FollowsOrdinalRule depends on both readings.
inline constexpr unsigned kSkfExtensionCount = 5;

namespace skf_export_table {

// Orders two names as strcmp does, negative, zero or positive, but usable in a constant
// expression, which the assertions need. Both arguments must be non-null and zero-terminated.
constexpr int CompareNames(const char* a, const char* b) {
    // Testing only a for its zero is enough: if b ends first, the two bytes differ and the loop
    // stops, so neither pointer runs past its terminator.
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    // Compared as unsigned char so that the order does not depend on whether plain char is signed.
    // SKF_Encrypt against SKF_EncryptFinal stops at the zero against 'F' and gives 0 - 70 = -70,
    // so the shorter name comes first. SKF_GenRandom against SKF_GenerateKeyWithECC gives 'R' -
    // 'e' = 82 - 101 = -19: capitals sort before small letters.
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// Ordinal of a name, 0 when the table does not hold it.
constexpr unsigned OrdinalOf(const char* name) {
    // A plain scan from the first row, since the table as a whole is not sorted: the extension
    // names stand before the others. The match is exact and case-sensitive; SKF_DevAuth gives 24.
    for (const SkfExportEntry& e : kSkfExports) {
        if (CompareNames(e.name, name) == 0) return e.ordinal;
    }
    // Ordinals start at 1, which leaves 0 free to mean that no row matched.
    return 0;
}

// The table's own rule: ordinals run 1..87 in order, and each group is in ascending byte order.
constexpr bool FollowsOrdinalRule() {
    for (std::size_t i = 0; i < kSkfExportCount; ++i) {
        // A gap, a repeated ordinal or two rows swapped makes some row differ from its index plus
        // one.
        if (kSkfExports[i].ordinal != i + 1) return false;
        // Each row is compared with the one before it, except at i = 5, the border between the
        // groups: SKF_RSAExportSessionKeyByHandle sorts after SKF_CancelWaitForDevEvent, so the
        // comparison would fail there. Using >= also refuses a name that repeats its neighbour.
        if (i > 0 && i != kSkfExtensionCount &&
            CompareNames(kSkfExports[i - 1].name, kSkfExports[i].name) >= 0)
            return false;
    }
    return true;
}

}  // namespace skf_export_table

// Adding or removing an export stops the build until this number is changed as well.
static_assert(kSkfExportCount == 87, "the library exports 87 functions");
// Runs the rule while compiling. A name inserted in the middle must be placed in byte order and
// every later ordinal raised by one, which moves those functions for any program that binds by
// ordinal.
static_assert(skf_export_table::FollowsOrdinalRule(), "ordinals follow the byte order of the names");

#endif  // SKF_EXPORT_TABLE_H

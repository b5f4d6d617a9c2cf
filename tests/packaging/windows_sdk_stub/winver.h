/* The few constants of the Windows SDK's winver.h that packaging/windows/app.rc.in uses, with
   the SDK's values, so that the resource file can be preprocessed and compiled on Linux (by
   MinGW's windres with the host's cpp) without the Windows headers. */
#define VS_VERSION_INFO 1
#define VS_FFI_FILEFLAGSMASK 0x0000003FL
#define VOS_NT_WINDOWS32 0x00040004L
#define VFT_APP 0x00000001L
#define VFT2_UNKNOWN 0x00000000L

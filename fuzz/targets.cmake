# The fuzz targets and the engine module each one links (hz_codec unless
# named here). Shared by the libFuzzer build (fuzz/CMakeLists.txt) and the
# replay of kept findings in the normal test run (tests/CMakeLists.txt).
set(HZ_FUZZ_TARGETS zip zip_local sevenz tar gzip xz zstd bzip2 deflate64 ppmd7 bcj2 rar rar29
    zip_roundtrip sevenz_roundtrip tar_roundtrip)
set(module_of_zip hz_zip)
set(module_of_zip_local hz_zip)
set(module_of_zip_roundtrip hz_zip)
set(module_of_sevenz hz_sevenz)
set(module_of_sevenz_roundtrip hz_sevenz)
set(module_of_tar hz_tar)
set(module_of_tar_roundtrip hz_tar)
set(module_of_rar hz_rar)
set(module_of_gzip hz_streams)
set(module_of_xz hz_streams)
set(module_of_zstd hz_streams)
set(module_of_bzip2 hz_streams)

# The module of fuzz target `t` into `out`.
function(hz_fuzz_module t out)
  if(DEFINED module_of_${t})
    set(${out} ${module_of_${t}} PARENT_SCOPE)
  else()
    set(${out} hz_codec PARENT_SCOPE)
  endif()
endfunction()

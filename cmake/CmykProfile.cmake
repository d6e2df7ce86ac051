# The CMYK profile the simulated host converts with: Ghostscript's default
# CMYK profile, from Debian's libgs-common or Homebrew's ghostscript.
# KOVIRA_CMYK_PROFILE may name another one.
set(kovira_cmyk_candidates /usr/share/color/icc/ghostscript/default_cmyk.icc)
foreach(prefix /opt/homebrew /usr/local)
    # Homebrew keeps the profiles under share/ghostscript, in a folder per version on older releases.
    file(GLOB kovira_found ${prefix}/share/ghostscript/iccprofiles/default_cmyk.icc
        ${prefix}/share/ghostscript/*/iccprofiles/default_cmyk.icc)
    list(APPEND kovira_cmyk_candidates ${kovira_found})
endforeach()
set(kovira_cmyk_default "")
foreach(candidate IN LISTS kovira_cmyk_candidates)
    if(EXISTS ${candidate})
        set(kovira_cmyk_default ${candidate})
        break()
    endif()
endforeach()
set(KOVIRA_CMYK_PROFILE "${kovira_cmyk_default}" CACHE FILEPATH "CMYK profile the simulated host converts with")
if(NOT EXISTS "${KOVIRA_CMYK_PROFILE}")
    message(FATAL_ERROR "No CMYK profile: install Ghostscript's (Debian: libgs-common; macOS: brew install "
        "ghostscript) or set KOVIRA_CMYK_PROFILE")
endif()

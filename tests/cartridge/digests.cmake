# Completes the manifest with the digests of every written image: release.tsv holds the release
# constants of the fixture (the trimmed dump is the used area), digests.tsv one row per image.
file(READ ${DIR}/manifest/release_sizes.tsv release)
file(SHA256 ${DIR}/fixture.nds used)
file(SHA256 ${DIR}/fixture_full.nds full)
file(WRITE ${DIR}/manifest/release.tsv "${release}used_sha256\t${used}\nfull_sha256\t${full}\n")
file(STRINGS ${DIR}/manifest/dumps.tsv rows)
list(REMOVE_AT rows 0)
set(text "file\tsha256\n")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "\t.*" "" name "${row}")
  file(SHA256 ${DIR}/${name} digest)
  string(APPEND text "${name}\t${digest}\n")
endforeach()
file(WRITE ${DIR}/manifest/digests.tsv "${text}")

# Release constants under which only the CRC checks refuse the two CRC mutations.
string(REGEX REPLACE "used_size\t[0-9]+\n" "" sizes "${release}")
foreach(name bad_header_crc bad_logo_crc)
  file(SIZE ${DIR}/mutated/${name}.nds size)
  file(SHA256 ${DIR}/mutated/${name}.nds used)
  file(SHA256 ${DIR}/mutated/${name}_full.nds full)
  file(WRITE ${DIR}/manifest/release_${name}.tsv
       "${sizes}used_size\t${size}\nused_sha256\t${used}\nfull_sha256\t${full}\n")
endforeach()

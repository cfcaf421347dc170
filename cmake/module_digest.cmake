# Writes a game module's SHA-256 record beside it, as the install does (the loader
# refuses a module without one). Run as: cmake -DMODULE=.. -DRECORD=.. -P this
file(SHA256 "${MODULE}" digest)
file(WRITE "${RECORD}" "${digest}\n")

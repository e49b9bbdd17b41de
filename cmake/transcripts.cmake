# The transcripts the scripted servers play, in one folder of the build: the
# hand-written tests/transcripts/*.pop and the reply table's.
file(GLOB QUORVEL_TRANSCRIPT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/transcripts/*.pop)
set(QUORVEL_TRANSCRIPT_DIR ${CMAKE_BINARY_DIR}/transcripts)
set(QUORVEL_TRANSCRIPT_MAKER ${PROJECT_SOURCE_DIR}/tests/transcripts/make_transcripts.py)
add_custom_command(
    OUTPUT ${QUORVEL_TRANSCRIPT_DIR}/.made
    COMMAND python3 ${QUORVEL_TRANSCRIPT_MAKER} ${PROJECT_SOURCE_DIR}/tests/transcripts
            ${QUORVEL_TRANSCRIPT_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${QUORVEL_TRANSCRIPT_DIR}/.made
    DEPENDS ${QUORVEL_TRANSCRIPT_MAKER} ${QUORVEL_TRANSCRIPT_SOURCES}
    COMMENT "Transcripts")
add_custom_target(quorvel_transcripts ALL DEPENDS ${QUORVEL_TRANSCRIPT_DIR}/.made)

# The IMAP transcripts, hand-written and made by the scripted IMAP server, for
# the in-process replay of the IMAP dialogue.
file(GLOB QUORVEL_IMAP_TRANSCRIPT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/transcripts/imap/*.imap)
set(QUORVEL_IMAP_TRANSCRIPT_DIR ${CMAKE_BINARY_DIR}/imap-transcripts)
set(QUORVEL_IMAP_SERVER ${PROJECT_SOURCE_DIR}/tests/servers/scripted_imap.py)
add_custom_command(
    OUTPUT ${QUORVEL_IMAP_TRANSCRIPT_DIR}/.made
    COMMAND python3 ${QUORVEL_IMAP_SERVER} --transcripts ${PROJECT_SOURCE_DIR}/tests/transcripts/imap
            --write ${QUORVEL_IMAP_TRANSCRIPT_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${QUORVEL_IMAP_TRANSCRIPT_DIR}/.made
    DEPENDS ${QUORVEL_IMAP_SERVER} ${QUORVEL_IMAP_TRANSCRIPT_SOURCES}
    COMMENT "IMAP transcripts")
add_custom_target(quorvel_imap_transcripts ALL DEPENDS ${QUORVEL_IMAP_TRANSCRIPT_DIR}/.made)

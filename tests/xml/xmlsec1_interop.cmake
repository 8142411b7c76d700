# Signed documents against an independent XML-DSig implementation, xmlsec1:
# what cvca-sign signs, xmlsec1 verifies; what xmlsec1 signs from the same
# template, the library verifies; a tampered copy fails in both.
#   -DSIGN=cvca-sign -DXMLSEC1=xmlsec1 -DKEYS=demo/keys -DINPUT=document.xml -DWORK=dir
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expect_ok)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "passed but should fail: ${ARGN}\n${out}${err}")
  endif()
endfunction()

# 1. cvca-sign signs, xmlsec1 verifies.
run(TRUE ${SIGN} sign ${KEYS}/config-private.pem ${INPUT} ${WORK}/ours.xml)
run(TRUE ${XMLSEC1} --verify --pubkey-pem ${KEYS}/config-public.pem ${WORK}/ours.xml)

# 2. xmlsec1 signs the same document as a template, the library verifies.
file(READ ${WORK}/ours.xml signed)
string(REGEX REPLACE "<DigestValue>[^<]*</DigestValue>" "<DigestValue></DigestValue>" template "${signed}")
string(REGEX REPLACE "<SignatureValue>[^<]*</SignatureValue>" "<SignatureValue></SignatureValue>" template "${template}")
file(WRITE ${WORK}/template.xml "${template}")
run(TRUE ${XMLSEC1} --sign --privkey-pem ${KEYS}/config-private.pem --output ${WORK}/theirs.xml ${WORK}/template.xml)
run(TRUE ${SIGN} verify ${KEYS}/config-public.pem ${WORK}/theirs.xml)

# 3. A changed payload fails in both.
string(REPLACE "<revision>3</revision>" "<revision>4</revision>" tampered "${signed}")
if(tampered STREQUAL signed)
  message(FATAL_ERROR "the input has no <revision>3</revision> to change")
endif()
file(WRITE ${WORK}/tampered.xml "${tampered}")
run(FALSE ${XMLSEC1} --verify --pubkey-pem ${KEYS}/config-public.pem ${WORK}/tampered.xml)
run(FALSE ${SIGN} verify ${KEYS}/config-public.pem ${WORK}/tampered.xml)

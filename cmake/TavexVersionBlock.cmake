# tavex_embed_version_block(target ...): embeds a VS_VERSIONINFO block into an executable
# as the ELF section .vs_version_info. Filled in with the version block generator (tools/).
function(tavex_embed_version_block target)
endfunction()

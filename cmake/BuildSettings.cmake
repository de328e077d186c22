# Settings fixed at build time. They reach the code as compile definitions of the one component
# that uses them; none of them is ever logged.

# Password of a vault the user never protected (and the one MCP mode tries). Changing it makes
# vaults sealed under the old value open only after the user unlocks them with it.
set(ZORVYN_DEFAULT_VAULT_PASSWORD "zorvyn-default-vault-pw" CACHE STRING
    "Password of a vault that the user has not protected")
# Address of the account web console unless ZORVYN_CONSOLE overrides it at run time.
set(ZORVYN_CONSOLE_URL "https://console.example.com" CACHE STRING
    "Built-in address of the account web console")

function(zorvyn_apply_build_settings)
  if(TARGET zorvyn_config)
    target_compile_definitions(zorvyn_config PRIVATE
      "ZORVYN_DEFAULT_VAULT_PASSWORD=\"${ZORVYN_DEFAULT_VAULT_PASSWORD}\""
      "ZORVYN_CONSOLE_URL=\"${ZORVYN_CONSOLE_URL}\"")
  endif()
endfunction()

# Discovery: the scrambled-line decoder, model lines and files, the registry file.
kavrin1_fuzz_target(fuzz_discovery_decode discovery_decode_fuzz.cpp)
kavrin1_fuzz_target(fuzz_discovery_models discovery_models_fuzz.cpp)
kavrin1_fuzz_target(fuzz_discovery_registry discovery_registry_fuzz.cpp)

# Makes dir/link, a symbolic link to the folder dir/real, afresh.
#   cmake -Ddir=FOLDER -P make_folder_link.cmake
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir}/real)
file(CREATE_LINK ${dir}/real ${dir}/link SYMBOLIC)

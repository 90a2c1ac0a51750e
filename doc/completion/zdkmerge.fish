# fish completion for zdkmerge: its options before the names, then images
# (*.zdk), folders and any file. Only an option's second character counts, so
# options are not combined, and "--" is none.

# Whether every word so far is an option, so that another may come.
function __zdkmerge_before_names
    for word in (commandline -opc)[2..-1]
        string match -q -- '-?*' $word; or return 1
    end
end

complete -c zdkmerge -k -a '(__fish_complete_suffix .zdk)'
complete -c zdkmerge -n __zdkmerge_before_names -o o -d 'Replace an existing destination'
complete -c zdkmerge -n __zdkmerge_before_names -o b -d 'Leave out the closing prompt'
complete -c zdkmerge -n __zdkmerge_before_names -o v -d 'Print each source and each track record'
complete -c zdkmerge -n __zdkmerge_before_names -o D -d 'Do not merge'
complete -c zdkmerge -n __zdkmerge_before_names -o S -d 'Accepted, and has no effect'

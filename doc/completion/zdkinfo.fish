# fish completion for zdkinfo: its options before the names ("--" ends them),
# then images (*.zdk), folders and any file.

# Whether options may still come: no "--" and no name so far, the value of
# --tracks given as the next word counting as part of its option.
function __zdkinfo_before_names
    set -l value_next 0
    for word in (commandline -opc)[2..-1]
        if test $value_next = 1
            set value_next 0
        else if test "$word" = -- ; or not string match -q -- '-?*' $word
            return 1
        else if test "$word" = --tracks
            set value_next 1
        end
    end
end

complete -c zdkinfo -k -a '(__fish_complete_suffix .zdk)'
set -l options -n __zdkinfo_before_names
complete -c zdkinfo $options -s e -l each -d 'Judge every image on its own'
complete -c zdkinfo $options -s s -l short -d 'One line an image'
complete -c zdkinfo $options -s l -l list -d 'Also one line per track record'
complete -c zdkinfo $options -s j -l json -d 'One JSON document instead of text'
complete -c zdkinfo $options -l tracks -x -d 'Tracks a side should have (1-128)'
complete -c zdkinfo $options -s q -l quiet -d 'Print nothing; the exit status tells'
complete -c zdkinfo $options -s h -l help -d 'Show the help and exit'
complete -c zdkinfo $options -s V -l version -d 'Show the version and exit'

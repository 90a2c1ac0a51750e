# fish completion for zdkinfo: its options before the names ("--" ends them),
# then images (*.zdk), folders and any file.

# Whether options may still come: no "--" and no name so far, the value of
# --expect (or --tracks, its older name), --jobs or -J given as the next word
# counting as part of its option.
function __zdkinfo_before_names
    set -l value_next 0
    for word in (commandline -opc)[2..-1]
        if test $value_next = 1
            set value_next 0
        else if test "$word" = -- ; or not string match -q -- '-?*' $word
            return 1
        else if contains -- $word --expect --tracks --jobs -J
            set value_next 1
        end
    end
end

complete -c zdkinfo -k -a '(__fish_complete_suffix .zdk)'
set -l options -n __zdkinfo_before_names
complete -c zdkinfo $options -s e -l each -d 'Judge every image on its own'
complete -c zdkinfo $options -s r -l recursive -d 'Walk each folder named for its images'
complete -c zdkinfo $options -s J -l jobs -x -d 'Images inspected at once (1-1024)'
complete -c zdkinfo $options -s s -l short -d 'One line an image'
complete -c zdkinfo $options -s l -l list -d 'Also one line per track record'
complete -c zdkinfo $options -s j -l json -d 'One JSON document instead of text'
complete -c zdkinfo $options -l json-lines -d 'One JSON line an image as each is done'
complete -c zdkinfo $options -l expect -x -d 'Each side should hold tracks 0 to N-1 (1-128)'
complete -c zdkinfo $options -l tracks -x -d 'Older name of --expect'
complete -c zdkinfo $options -l no-progress -d 'No progress line on a terminal'
complete -c zdkinfo $options -s q -l quiet -d 'Print nothing; the exit status tells'
complete -c zdkinfo $options -s h -l help -d 'Show the help and exit'
complete -c zdkinfo $options -s V -l version -d 'Show the version and exit'
